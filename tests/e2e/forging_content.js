
// Added by the end-to-end tests (tests/e2e/forging_content.js): requests naming tabs this surf
// page does not own. Once it has learnt its site tab's id from a first request, it names each
// of the ids below it (the browsers number tabs upwards, so among them are those of the tabs
// opened before), then sends one last request as a marker.
(async () => {
  const api = typeof browser !== "undefined" ? browser : chrome;
  const forged = location.origin + "/dev/sites/2?forged-";
  const first = await api.runtime.sendMessage({ type: "open", url: forged + "first" });
  if (!Number.isInteger(first && first.tabId)) {
    return; // no marker: the test fails
  }
  for (let tabId = first.tabId - 50; tabId < first.tabId; ++tabId) {
    await api.runtime.sendMessage({ type: "open", url: forged + tabId, tabId }).catch(() => {});
  }
  await api.runtime.sendMessage({ type: "open", url: forged + "done", tabId: first.tabId - 1 });
})();
