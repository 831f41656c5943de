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
// Windows: "only the current user" is an access list of its own, not one inherited from
// `parent` (which need not be the user's %TEMP%, and even that can be shared): the folder is
// created with a protected DACL holding one entry, full access for the SID of the user this
// process runs as, passed on to every file and folder inside. It is set as the folder is made,
// so there is no moment at which the folder is open to others.
std::optional<std::filesystem::path> create_private_folder(const std::filesystem::path& parent,
                                                           std::string_view prefix);

} // namespace restarter_core
