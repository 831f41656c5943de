// Runs on the Brenvik surf pages only. It answers the page's window messages and passes its
// requests to open a site on to the background script, which opens the site in a real tab.
// The page never learns anything about the browser's tabs.
"use strict";

(() => {
  const api = globalThis.browser ?? globalThis.chrome;
  const CHANNEL = "brenvik-surf";
  const VERSION = api.runtime.getManifest().version;

  // The tab this page's sites are shown in, once one was opened. Passed back with each request
  // for a background script that was stopped meanwhile; it checks the id before using it.
  let siteTabId = null;

  function answer(message) {
    window.postMessage({ channel: CHANNEL, from: "extension", ...message }, window.location.origin);
  }

  function requestId(value) {
    return typeof value === "number" || typeof value === "string" ? value : null;
  }

  window.addEventListener("message", (event) => {
    // Only the page itself: not its frames, not other windows.
    if (event.source !== window || event.origin !== window.location.origin) {
      return;
    }
    const data = event.data;
    if (typeof data !== "object" || data === null || data.channel !== CHANNEL || data.from !== "page") {
      return;
    }
    if (data.type === "hello") {
      answer({ type: "ready", version: VERSION });
      return;
    }
    if (data.type !== "open") {
      return;
    }
    const id = requestId(data.id);
    if (typeof data.url !== "string") {
      answer({ type: "opened", id, ok: false, error: "url must be a string" });
      return;
    }
    api.runtime
      .sendMessage({ type: "open", url: data.url, tabId: siteTabId })
      .then((reply) => {
        if (reply && reply.ok) {
          siteTabId = reply.tabId;
          answer({ type: "opened", id, ok: true });
        } else {
          answer({ type: "opened", id, ok: false, error: (reply && reply.error) || "no answer" });
        }
      })
      .catch((error) => {
        answer({ type: "opened", id, ok: false, error: String((error && error.message) || error) });
      });
  });
})();
