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

// Removes, with everything inside them, the folders in `parent` whose names start with
// `prefix`, all but `keep`, that belong to the current user: what earlier calls of
// create_private_folder left. Links are never followed: a link of such a name stays, and so do
// a file of such a name and another user's folder. A folder that cannot be removed (on Windows,
// one with a program running from it) stays too, and nothing is reported.
//
// POSIX: the folder's owner must be the process's user; folders inside are first made
// writable by their owner, so that a read-only one that an archive brought does not stop the
// removal. Windows: the folder's owner must be the process's user (its token's user), and a
// reparse point (a link or junction) counts as a link.
void remove_private_folders(const std::filesystem::path& parent, std::string_view prefix,
                            const std::filesystem::path& keep);

} // namespace restarter_core
