/*
 * Builds the HTML of the surf session page and of the demo sites it cycles through; nothing is
 * kept between calls. render_surf_page() joins fixed text with inserted values. The member's name
 * goes through html_escape() where it lands in markup and through script_string_literal() where it
 * lands in the script, because the two places need different escaping. In the browser, the page's
 * script then does two independent jobs: it reports activity by POST, and it shows the sites
 * through the extension or in a frame.
 */
#include "surf_page.hpp"

#include <nlohmann/json.hpp>

namespace dev_service {

// Works in a single pass, so the ampersands of the entities it adds are not escaped again. Both
// quote characters are covered, which makes the result usable in a quoted attribute as well as in
// text. Other bytes pass unchanged, so UTF-8 stays intact.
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
    // Becomes a JavaScript array of paths, which the script resolves against its own origin.
    // DEMO_SITE_COUNT must stay at least 1: the script steps with a modulo by the array's length,
    // and an empty array has no site to show.
    std::string sites = "[";
    for (int number = 1; number <= DEMO_SITE_COUNT; ++number) {
        sites += (number > 1 ? ", " : "") +
                 script_string_literal(DEMO_SITE_PATH + std::to_string(number));
    }
    sites += "]";

    // A raw piece ends at the first closing parenthesis directly followed by a double quote, so
    // the fixed text must not contain that pair. In the script, `mode` starts as "waiting". A
    // "ready" message moves it to "extension"; silence for EXTENSION_WAIT_MILLISECONDS moves it to
    // "frame". A failed "opened" falls back to the frame, and a later "ready" can still leave it
    // again. The site timer ticks from page load but advances nothing while waiting. The constants
    // named in seconds are multiplied by 1000 because setInterval() takes milliseconds.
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
  main { max-width: 48rem; margin: 2rem auto; padding: 1.5rem 2rem; background: #fff;
         border: 1px solid #d9dde3; border-radius: 8px; }
  h1 { font-size: 1.3rem; margin-top: 0; }
  .muted { color: #616e7c; font-size: 0.9rem; }
  iframe { width: 100%; height: 24rem; border: 1px solid #d9dde3; }
</style>
</head>
<body data-surf-mode="waiting">
<main>
  <h1>Surf session</h1>
  <p>Member: <strong id="member">)" +
                       name_html + R"(</strong></p>
  <p id="activity" class="muted">Reporting activity&hellip;</p>
  <p id="shown" class="muted">Looking for the Brenvik companion extension&hellip;</p>
  <iframe id="site-frame" title="Current site" hidden></iframe>
</main>
<script>
  "use strict";
  const username = )" + script_string_literal(username) +
                       R"(;
  const endpoint = "/api/surf-activity.php?username=" + encodeURIComponent(username);
  const REPORT_MILLISECONDS = )" +
                       std::to_string(ACTIVITY_REPORT_SECONDS * 1000) +
                       R"(;
  const line = document.getElementById("activity");
  // `status` is the HTTP status of a report, or 0 when the service could not be reached.
  function showReport(ok, status) {
    if (ok) {
      line.textContent = "Activity reported at " + new Date().toLocaleTimeString() + ".";
    } else if (status === 0) {
      line.textContent = "The service cannot be reached.";
    } else {
      line.textContent = "The service answered " + status + ".";
    }
  }
  function reportActivity() {
    fetch(endpoint, { method: "POST", cache: "no-store" })
      .then((response) => showReport(response.ok, response.status))
      .catch(() => showReport(false, 0));
  }
  function reportFromPage() {
    reportActivity();
    setInterval(reportActivity, REPORT_MILLISECONDS);
  }
  // While the sites are shown in a tab of their own, this page is a background tab, whose
  // timers browsers throttle (Chromium to one wake-up a minute once it has been hidden for a
  // while), and the session would look stalled. A dedicated worker's timers are not throttled
  // that way, so the reports come from one; the page's own timer is the fallback.
  const REPORTER_SOURCE = `"use strict";
    onmessage = (event) => {
      onmessage = null;
      const { url, interval } = event.data;
      const report = () => fetch(url, { method: "POST", cache: "no-store" })
        .then((response) => postMessage({ ok: response.ok, status: response.status }))
        .catch(() => postMessage({ ok: false, status: 0 }));
      report();
      setInterval(report, interval);
    };`;
  function reportFromWorker() {
    let worker;
    let source;
    try {
      source = URL.createObjectURL(new Blob([REPORTER_SOURCE], { type: "text/javascript" }));
      worker = new Worker(source);
    } catch {
      return false;
    }
    let failed = false;
    worker.onmessage = (event) => {
      // The worker runs, so its script was read: the Blob URL is no longer needed.
      URL.revokeObjectURL(source);
      showReport(event.data.ok, event.data.status);
    };
    // A worker that cannot load (a Content-Security-Policy without blob: workers, say) or that
    // fails later hands the reports back to the page.
    worker.onerror = () => {
      worker.terminate();
      if (!failed) {
        failed = true;
        reportFromPage();
      }
    };
    worker.postMessage({ url: new URL(endpoint, location.href).href, interval: REPORT_MILLISECONDS });
    return true;
  }
  if (typeof Worker !== "function" || !reportFromWorker()) {
    reportFromPage();
  }

  // The sites, one after the other: in a real tab through the companion extension when it
  // answers (see resources/browser-extension/README.md), otherwise in the frame.
  const CHANNEL = "brenvik-surf";
  const sites = )" + sites +
                       R"(.map((path) => new URL(path, location.origin).href);
  const shown = document.getElementById("shown");
  const frame = document.getElementById("site-frame");
  let mode = "waiting";
  let current = 0;
  let nextRequest = 1;

  function setMode(newMode) {
    mode = newMode;
    document.body.dataset.surfMode = newMode;
    frame.hidden = newMode !== "frame";
    if (newMode !== "frame") {
      frame.removeAttribute("src");
    }
  }
  function post(message) {
    window.postMessage(Object.assign({ channel: CHANNEL, from: "page" }, message), location.origin);
  }
  function showSite() {
    const url = sites[current];
    if (mode === "extension") {
      post({ type: "open", id: nextRequest++, url: url });
      shown.textContent = "Showing " + url + " in a browser tab.";
    } else if (mode === "frame") {
      frame.src = url;
      shown.textContent = "Showing " + url + " in a frame (the companion extension is not installed).";
    }
  }
  window.addEventListener("message", (event) => {
    const data = event.data;
    if (event.source !== window || event.origin !== location.origin || !data ||
        data.channel !== CHANNEL || data.from !== "extension") {
      return;
    }
    if (data.type === "ready" && mode !== "extension") {
      setMode("extension");
      showSite();
    } else if (data.type === "opened" && !data.ok && mode === "extension") {
      setMode("frame");
      showSite();
    }
  });
  post({ type: "hello" });
  setTimeout(() => {
    if (mode === "waiting") {
      setMode("frame");
      showSite();
    }
  }, )" + std::to_string(EXTENSION_WAIT_MILLISECONDS) +
                       R"();
  setInterval(() => {
    if (mode !== "waiting") {
      current = (current + 1) % sites.length;
      showSite();
    }
  }, )" + std::to_string(SITE_SECONDS * 1000) +
                       R"();
</script>
</body>
</html>
)";
    return page;
}

// Gives no page unless `number` consists of digits and names a site from 1 to DEMO_SITE_COUNT.
// Leading zeros are accepted, so "01" means site 1.
std::optional<std::string> render_demo_site(std::string_view number) {
    int site = 0;
    for (const char digit : number) {
        // Giving up once `site` has passed the count keeps the multiplication from overflowing,
        // however many digits follow. Were the count 5, "123" would stop at its third digit,
        // because `site` is already 12.
        if (digit < '0' || digit > '9' || site > DEMO_SITE_COUNT) {
            return std::nullopt;
        }
        site = site * 10 + (digit - '0');
    }
    // Empty text skips the loop and arrives here as 0. The upper bound is needed again because the
    // loop tests `site` only before adding a digit, never after the last one.
    if (site < 1 || site > DEMO_SITE_COUNT) {
        return std::nullopt;
    }
    // Built from the parsed number rather than the request's text, so it needs no escaping.
    const std::string name = "Demo site " + std::to_string(site);
    return R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>)" + name +
           R"(</title>
</head>
<body style="font-family: system-ui, sans-serif; margin: 2rem;">
<h1>)" + name +
           R"(</h1>
<p>One of the pages the dev service's surf page shows.</p>
</body>
</html>
)";
}

} // namespace dev_service
