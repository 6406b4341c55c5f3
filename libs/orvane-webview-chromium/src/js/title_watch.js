// Runs in a world of its own in every document: the top document's title, at
// each change, goes to the host through __BINDING_NAME__, which only this world
// has. The page can neither call it nor change what this world sees.
(function () {
  if (window.top !== window) return;
  var post = globalThis.__BINDING_NAME__;
  if (typeof post !== "function") return;
  var last = null;
  var loaded = false;
  function send(force) {
    var title = String(document.title).slice(0, __MAX_CHARS__);
    // Before the document has loaded, an empty title only means none was parsed yet.
    if (!force && (title === last || (title === "" && !loaded))) return;
    last = title;
    post(title);
  }
  // Only where a title element lives, or where a new one would appear, is
  // watched: a page's other changes cost it nothing.
  var observer = new MutationObserver(function () {
    watch();
    send(false);
  });
  function watch() {
    observer.disconnect();
    observer.observe(document, { childList: true });
    if (document.documentElement) observer.observe(document.documentElement, { childList: true });
    if (document.head) observer.observe(document.head, { childList: true });
    var element = document.querySelector("title");
    if (element) observer.observe(element, { childList: true, characterData: true, subtree: true });
  }
  watch();
  document.addEventListener("DOMContentLoaded", function () {
    loaded = true;
    watch();
    send(false);
  });
  // A document shown again from the back-forward cache is a new page to the host.
  window.addEventListener("pageshow", function (event) {
    if (event.persisted) send(true);
  });
})();
