// Text at the Windows API boundary: UTF-8 inside the program, UTF-16 in every wide call, and the
// system's own wording for its error codes. Windows builds only.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace restarter_core {

// Invalid input (unpaired surrogates, broken UTF-8) becomes U+FFFD rather than an error: a name
// that cannot be represented simply names nothing.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The system's wording for `code`, without its trailing line break and full stop; empty when
// the system has none.
std::string system_error_text(DWORD code);

// `code` as eight hexadecimal digits after "0x".
std::string hex_code(DWORD code);

} // namespace restarter_core
