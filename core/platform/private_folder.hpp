// A new folder that only the current user can enter, for files that other accounts on the
// machine must neither read nor swap (a downloaded update, before its check and its start).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace restarter_core {

// Creates a new folder in `parent`, named `prefix` followed by a random part, and returns its
// path; nothing when it cannot be created (no such parent, no access, no free name). It is
// always a folder this call made: a name that is already taken, even by a link, is never used.
//
// POSIX: mkdtemp(), so the folder has mode 0700 whatever the umask.
// Windows: the folder takes the access list that `parent` passes on, and so is the user's alone
// when `parent` is. The update flow passes the host's temporary folder (GetTempPath: %TMP%,
// else %TEMP%), by default the user's own under the profile, which Windows opens to the user,
// SYSTEM and the Administrators only. A protected list naming the user alone was not chosen:
// it would change who may reach a downloaded installer, and the Wine that runs the Windows tests
// keeps no access lists of its own (it derives them from Unix mode bits), so such a list could
// not be tested.
std::optional<std::filesystem::path> create_private_folder(const std::filesystem::path& parent,
                                                           std::string_view prefix);

} // namespace restarter_core
