#include "system_proxy.hpp"

namespace restarter_core {

// libcurl's own proxy variables are all the settings there are here.
std::optional<SystemProxySettings> read_system_proxy_settings() {
    return std::nullopt;
}

} // namespace restarter_core
