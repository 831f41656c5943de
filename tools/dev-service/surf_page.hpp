// The member's surf page: what the surf link opens in the browser. While it is open, it reports
// activity to the service.
#pragma once

#include <string>
#include <string_view>

namespace dev_service {

// Seconds between two activity reports of an open surf page.
inline constexpr int ACTIVITY_REPORT_SECONDS = 5;

// The whole HTML document for `username`, which comes from the request and is untrusted.
std::string render_surf_page(std::string_view username);

// Text safe inside HTML text and quoted attribute values.
std::string html_escape(std::string_view text);

// A JavaScript string literal (with its quotes) safe inside an inline <script>: JSON-encoded,
// non-ASCII as \u escapes, and "<", ">" and "&" escaped so that "</script>" cannot close the
// element. Invalid UTF-8 becomes U+FFFD.
std::string script_string_literal(std::string_view text);

} // namespace dev_service
