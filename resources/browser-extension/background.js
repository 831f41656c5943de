// Opens the sites of a Brenvik surf page in a real tab. Requests come only from this
// extension's content script, which runs on the surf pages alone; nothing else can message it.
// The content script runs in the surf page's renderer, though, so what it sends is not trusted
// to name a tab: a surf page only gets the tab navigated that this extension opened for it.
"use strict";

const api = globalThis.browser ?? globalThis.chrome;

const MAX_URL_LENGTH = 8192;

// Surf tab id -> id of the site tab this extension opened for it. Lost whenever the browser
// stops the background script (an idle service worker or event page); see siteTabOf. Entries
// of closed tabs are not worth waking the background script for: tab ids are not reused, and
// the map goes when the background script stops.
const siteTabs = new Map();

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

// The site tab of `surfTab`, or null when there is none to reuse. `claimedTabId` is what the
// content script remembers; it counts only when the map has no entry (the background script
// was stopped since) and the browser itself says that tab was opened from this surf tab. The
// only other such tabs are ones the surf page opened itself, and could navigate anyway.
async function siteTabOf(surfTab, claimedTabId) {
  if (siteTabs.has(surfTab.id)) {
    return siteTabs.get(surfTab.id);
  }
  if (!Number.isInteger(claimedTabId) || claimedTabId === surfTab.id) {
    return null;
  }
  try {
    const tab = await api.tabs.get(claimedTabId);
    return tab.openerTabId === surfTab.id ? tab.id : null;
  } catch {
    return null; // no such tab (any more)
  }
}

// Shows `url` in the site tab of the surf page, or, when there is none, in a new tab right
// after the surf page. Resolves to the tab's id.
async function showInTab(url, claimedTabId, surfTab) {
  const siteTabId = await siteTabOf(surfTab, claimedTabId);
  if (siteTabId !== null) {
    try {
      const tab = await api.tabs.update(siteTabId, { url });
      siteTabs.set(surfTab.id, tab.id);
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
  siteTabs.set(surfTab.id, tab.id);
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
