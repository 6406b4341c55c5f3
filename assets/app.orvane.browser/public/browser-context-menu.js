// Internal browser pages are app screens, not documents: only editable fields
// keep the page's context menu (cut, copy, paste).
(() => {
  document.addEventListener("contextmenu", (event) => {
    const target = event.target;
    if (target instanceof Element && target.closest("input, textarea, [contenteditable]")) return;
    event.preventDefault();
  }, { capture: true });
})();
