// Opens the sites of a Brenvik surf page in a real tab. Requests come only from this
// extension's content script, which runs on the surf pages alone; nothing else can message it.
"use strict";

const api = globalThis.browser ?? globalThis.chrome;

const MAX_URL_LENGTH = 8192;

// Only web pages: no javascript:, data:, file: or browser-internal addresses.
function isWebAddress(text) {
  if (typeof text !== "string" || text.length > MAX_URL_LENGTH) {
    return false;
  }
  try {
    const url = new URL(text);
    return url.protocol === "https:" || url.protocol === "http:";
  } catch {
    return false;
  }
}

// Shows `url` in the tab opened earlier for this surf page, or, when there is none any more,
// in a new tab right after the surf page. Resolves to the tab's id.
async function showInTab(url, siteTabId, surfTab) {
  if (Number.isInteger(siteTabId)) {
    try {
      const tab = await api.tabs.update(siteTabId, { url });
      return tab.id;
    } catch {
      // Closed by the user meanwhile: open a new one.
    }
  }
  const tab = await api.tabs.create({
    url,
    active: true,
    index: surfTab.index + 1,
    openerTabId: surfTab.id,
  });
  return tab.id;
}

api.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (sender.id !== api.runtime.id || !sender.tab || sender.frameId !== 0) {
    return false;
  }
  if (typeof message !== "object" || message === null || message.type !== "open") {
    return false;
  }
  if (!isWebAddress(message.url)) {
    sendResponse({ ok: false, error: "only http and https addresses can be opened" });
    return false;
  }
  showInTab(message.url, message.tabId, sender.tab)
    .then((tabId) => sendResponse({ ok: true, tabId }))
    .catch((error) => sendResponse({ ok: false, error: String((error && error.message) || error) }));
  return true; // the answer comes later
});
