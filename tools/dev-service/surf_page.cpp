#include "surf_page.hpp"

#include <nlohmann/json.hpp>

namespace dev_service {

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string script_string_literal(std::string_view text) {
    const std::string json =
        nlohmann::json(std::string(text))
            .dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(json.size());
    for (const char c : json) {
        switch (c) {
        case '<':
            out += "\\u003c";
            break;
        case '>':
            out += "\\u003e";
            break;
        case '&':
            out += "\\u0026";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string render_surf_page(std::string_view username) {
    const std::string name_html = html_escape(username);
    std::string page = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Surf session: )" +
                       name_html +
                       R"( - Brenvik</title>
<style>
  body { font-family: system-ui, sans-serif; margin: 0; background: #f4f5f7; color: #1f2933; }
  main { max-width: 32rem; margin: 4rem auto; padding: 1.5rem 2rem; background: #fff;
         border: 1px solid #d9dde3; border-radius: 8px; }
  h1 { font-size: 1.3rem; margin-top: 0; }
  .muted { color: #616e7c; font-size: 0.9rem; }
</style>
</head>
<body>
<main>
  <h1>Surf session</h1>
  <p>Member: <strong id="member">)" +
                       name_html + R"(</strong></p>
  <p id="activity" class="muted">Reporting activity&hellip;</p>
</main>
<script>
  "use strict";
  const username = )" + script_string_literal(username) +
                       R"(;
  const endpoint = "/api/surf-activity.php?username=" + encodeURIComponent(username);
  const line = document.getElementById("activity");
  function reportActivity() {
    fetch(endpoint, { method: "POST", cache: "no-store" })
      .then((response) => {
        line.textContent = response.ok
          ? "Activity reported at " + new Date().toLocaleTimeString() + "."
          : "The service answered " + response.status + ".";
      })
      .catch(() => { line.textContent = "The service cannot be reached."; });
  }
  reportActivity();
  setInterval(reportActivity, )" +
                       std::to_string(ACTIVITY_REPORT_SECONDS * 1000) + R"();
</script>
</body>
</html>
)";
    return page;
}

} // namespace dev_service
