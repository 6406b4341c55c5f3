
(function () {
  function apply() {
    try {
      var root = document.documentElement;
      root.classList.add("ov-desktop");
      root.setAttribute("data-ov-platform", "linux");
      var style = document.createElement("style");
      style.setAttribute("data-orvane-base", "");
      style.textContent = "html.ov-desktop,html.ov-desktop body{-webkit-user-select:text;user-select:text;}html.ov-desktop .no-select,html.ov-desktop [data-ov-no-select]{-webkit-user-select:none;user-select:none;}";
      (document.head || root).appendChild(style);
    } catch (e) {}
  }
  try {
    if (document.documentElement) {
      apply();
    } else {
      new MutationObserver(function (records, observer) {
        if (!document.documentElement) return;
        observer.disconnect();
        apply();
      }).observe(document, { childList: true });
    }
  } catch (e) {}
})();
