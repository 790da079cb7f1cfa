// A hook for the desktop program's end-to-end tests, inert unless
// settings.json asks for it ("e2e.report": true). It keeps a visit count in
// local storage and then posts into the settings what the desktop program
// injected before the page's scripts ran, the page's origin (local storage
// belongs to it, port included), the count local storage held when the
// page loaded, and the type of `window.webkit`: WebKit defines that object
// only when the web view has a script message handler, so "undefined" says
// the page has no script bridge to the program. The count is stored first, so that a report seen from
// outside means the new count is already in local storage.
const kVisitsKey = "velumora.e2e.visits";

async function report() {
  const answer = await fetch("/__desktop/settings");
  if (!answer.ok) return;
  const settings = await answer.json();
  if ((settings["e2e.report"] ?? settings.e2e?.report) !== true) return;
  const before = localStorage.getItem(kVisitsKey);
  localStorage.setItem(kVisitsKey, String(Number(before ?? "0") + 1));
  await fetch("/__desktop/settings", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({
      ...settings,
      "e2e.desktop": window.__VELUMORA_DESKTOP__ ?? null,
      "e2e.machine": window.velumoraMachine ?? null,
      "e2e.origin": location.origin,
      "e2e.visitsBefore": before,
      "e2e.webkit": typeof window.webkit,
    }),
  });
}

report();
