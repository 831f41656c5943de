// An HTTP proxy on loopback for tests: it notes the target of every request it is asked to pass
// on and passes it on, to servers on 127.0.0.1 only (anything else is refused with 403). Plain
// http requests only; no CONNECT tunnels.
#pragma once

#include "raw_server.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace restarter_test {

class RecordingProxy {
public:
    RecordingProxy();

    // "127.0.0.1:PORT", as proxy settings name it.
    std::string address() const;
    // The absolute targets asked for so far, in order.
    std::vector<std::string> targets() const;

private:
    void pass_on(RawConnection& connection);

    mutable std::mutex mutex_;
    std::vector<std::string> targets_; // guarded by mutex_
    RawServer server_;                 // last: it stops before what its script uses goes
};

} // namespace restarter_test
