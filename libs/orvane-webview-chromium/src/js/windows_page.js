
(function () {
  if (window.__OrvaneWindowsInjected) return;
  window.__OrvaneWindowsInjected = true;
  function post(text) {
    if (window.chrome && window.chrome.webview) window.chrome.webview.postMessage(String(text));
  }
  if (typeof window.OrvaneProxy === "undefined") {
    window.OrvaneProxy = {
      supportsMessagePort: function () { return false; },
      getPort: function () { return ""; },
      postMessage: function (message) { post(message); }
    };
  }
  if (typeof window.NativeComponentBridge === "undefined") {
    var active = false;
    var pending = false;
    var frame = 0;
    var timer = 0;
    function send(text) {
      try {
        post(JSON.stringify({ __orvane_native_component__: true, payload: String(text) }));
      } catch (e) {}
    }
    function report() {
      pending = false;
      if (frame) { cancelAnimationFrame(frame); frame = 0; }
      if (timer) { clearTimeout(timer); timer = 0; }
      send(JSON.stringify({ action: "page.scroll", x: window.scrollX || 0, y: window.scrollY || 0 }));
    }
    function schedule() {
      if (!active || pending) return;
      pending = true;
      frame = requestAnimationFrame(report);
      timer = setTimeout(report, 50);
    }
    window.NativeComponentBridge = {
      postMessage: function (message) {
        if (!active) {
          active = true;
          try {
            var style = document.createElement("style");
            style.textContent = "html, body { overscroll-behavior: none; }";
            (document.head || document.documentElement).appendChild(style);
          } catch (e) {}
          report();
        }
        send(message);
      }
    };
    window.addEventListener("scroll", schedule, { passive: true });
    window.addEventListener("resize", schedule);
  }
})();
