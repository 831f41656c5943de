// The member's surf page: what the surf link opens in the browser. While it is open, it reports
// activity to the service and shows the demo sites one after the other: in a real browser tab
// through the companion extension when the extension answers, otherwise in an embedded frame.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dev_service {

// Seconds between two activity reports of an open surf page. The page sends them from a
// dedicated worker, whose timers keep running while the page is a background tab.
inline constexpr int ACTIVITY_REPORT_SECONDS = 5;

// The demo sites the surf page shows, at /dev/sites/1 .. /dev/sites/DEMO_SITE_COUNT.
inline constexpr int DEMO_SITE_COUNT = 3;
inline constexpr const char* DEMO_SITE_PATH = "/dev/sites/";
// Seconds each site is shown before the next one.
inline constexpr int SITE_SECONDS = 20;
// How long the page waits for the extension to answer before it shows sites in a frame.
inline constexpr int EXTENSION_WAIT_MILLISECONDS = 1000;

// The whole HTML document for `username`, which comes from the request and is untrusted.
std::string render_surf_page(std::string_view username);

// The demo site `number`, a small page of its own, or absent for a number outside 1 ..
// DEMO_SITE_COUNT.
std::optional<std::string> render_demo_site(std::string_view number);

// Text safe inside HTML text and quoted attribute values.
std::string html_escape(std::string_view text);

// A JavaScript string literal (with its quotes) safe inside an inline <script>: JSON-encoded,
// non-ASCII as \u escapes, and "<", ">" and "&" escaped so that "</script>" cannot close the
// element. Invalid UTF-8 becomes U+FFFD.
std::string script_string_literal(std::string_view text);

} // namespace dev_service
