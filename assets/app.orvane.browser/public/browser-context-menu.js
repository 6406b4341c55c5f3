// Internal browser pages are app screens, not documents: only editable fields
// keep the page's context menu (cut, copy, paste). Web pages in browser tabs
// keep the engine's whole menu.
(() => {
  if (!location.hostname.endsWith(".orvane.localhost")) return;
  document.addEventListener("contextmenu", (event) => {
    const target = event.target;
    if (target instanceof Element && target.closest("input, textarea, [contenteditable]")) return;
    event.preventDefault();
  }, { capture: true });
})();
