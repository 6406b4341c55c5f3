(function (layout, scheme) {
  var edges = ["top", "right", "bottom", "left", "width", "height"];
  var publish = function (next, colorScheme) {
    var shown = window.__orvanePageChromeLayout;
    if (shown && shown.revision > next.revision) return;
    var rect = next.capsuleRect ? Object.freeze(Object.assign({}, next.capsuleRect)) : null;
    var frozen = Object.freeze(Object.assign({}, next, { capsuleRect: rect }));
    var root = document.documentElement;
    if (root) {
      root.style.setProperty("--ov-page-chrome-top-inset", frozen.topInset + "px");
      root.style.setProperty("--ov-page-chrome-bottom-inset", frozen.bottomInset + "px");
      root.style.setProperty("--ov-page-chrome-capsule-inline-end-inset", frozen.capsuleInlineEndInset + "px");
      for (var i = 0; i < edges.length; i++) {
        var value = rect && rect[edges[i]] != null ? rect[edges[i]] : 0;
        root.style.setProperty("--ov-page-chrome-capsule-" + edges[i], value + "px");
      }
      root.style.colorScheme = colorScheme;
      root.setAttribute("data-theme", colorScheme);
    }
    window.__orvanePageChromeLayout = frozen;
    window.dispatchEvent(new CustomEvent("ovpagechromechange", { detail: frozen }));
  };
  if (!window.__orvaneApplyPageChrome) {
    Object.defineProperty(window, "ovPageChrome", {
      configurable: false,
      enumerable: true,
      value: Object.freeze({ get layout() { return window.__orvanePageChromeLayout; } })
    });
    Object.defineProperty(window, "__orvaneApplyPageChrome", {
      configurable: false,
      enumerable: false,
      value: publish
    });
  }
  window.__orvaneApplyPageChrome(layout, scheme);
})(__LAYOUT__, __SCHEME__);
