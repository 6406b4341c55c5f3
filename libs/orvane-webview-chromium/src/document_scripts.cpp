#include "document_scripts.h"

#include "browser_limits.h"
#include "cdp_text.h"

#include <fmt/format.h>

namespace orvane::webview::chromium {
namespace {

// At the start of a document its root element does not exist yet: the markers
// are applied as soon as the parser inserts it, before any of the page's scripts.
constexpr std::string_view kDesktopBase = R"JS(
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
)JS";

constexpr std::string_view kWindowsPage = R"JS(
(function () {
  if (window.__OrvaneWindowsInjected) return;
  window.__OrvaneWindowsInjected = true;
  var webview = window.chrome && window.chrome.webview;
  if (webview && !window.__OrvaneNativeMessageListener) {
    window.__OrvaneNativeMessageListener = true;
    webview.addEventListener("message", function (event) {
      try {
        var payload = typeof event.data === "string" ? event.data : JSON.stringify(event.data);
        if (typeof window.__OrvaneRecvMessage === "function") {
          window.__OrvaneRecvMessage(payload);
        } else {
          (window.__OrvaneEarlyNativeMessages = window.__OrvaneEarlyNativeMessages || []).push(payload);
        }
      } catch (e) {}
    });
  }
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
)JS";

constexpr std::string_view kPageConsole = R"JS(
(function () {
  if (window.top !== window || typeof window.__OrvanePageConsole !== "undefined") return;
  var MAX_ENTRIES = 500;
  var MAX_TEXT = 4000;
  var entries = [];
  var seq = 0;
  var dropped = 0;
  function push(level, text) {
    seq += 1;
    text = String(text);
    // Cut at a code-point boundary, never inside a surrogate pair.
    if (text.length > MAX_TEXT) {
      var points = Array.from(text);
      if (points.length > MAX_TEXT) text = points.slice(0, MAX_TEXT).join("") + "\u2026";
    }
    entries.push({ seq: seq, level: level, text: text, timestamp_ms: Date.now() });
    if (entries.length > MAX_ENTRIES) { entries.shift(); dropped += 1; }
  }
  function stringOf(value) {
    try { return String(value); } catch (e) { return "[unprintable]"; }
  }
  function format(args) {
    var parts = [];
    for (var i = 0; i < args.length; i++) {
      var a = args[i];
      var part;
      try {
        if (a instanceof Error) part = a.stack || String(a);
        else if (a !== null && typeof a === "object") part = JSON.stringify(a);
        else part = String(a);
      } catch (e) {
        part = stringOf(a);
      }
      parts.push(part);
    }
    return parts.join(" ");
  }
  ["log", "info", "warn", "error", "debug"].forEach(function (name) {
    var original = console[name];
    if (typeof original !== "function") return;
    console[name] = function () {
      try { push(name, format(arguments)); } catch (e) {}
      return original.apply(this, arguments);
    };
  });
  window.addEventListener("error", function (event) {
    var target = event.target;
    if (target && target !== window) {
      var address = target.src || target.href;
      push("error", "Failed to load " + (target.localName || "resource") + (address ? " " + address : ""));
      return;
    }
    var text = "Uncaught " + (event.message || "error");
    if (event.filename) text += " (" + event.filename + ":" + event.lineno + ")";
    if (event.error && event.error.stack) text += "\n" + event.error.stack;
    push("error", text);
  }, true);
  window.addEventListener("unhandledrejection", function (event) {
    var reason = event.reason;
    var text;
    try {
      text = reason && reason.stack ? reason.stack : String(reason);
    } catch (e) {
      text = "[unprintable]";
    }
    push("error", "Unhandled promise rejection: " + text);
  });
  Object.defineProperty(window, "__OrvanePageConsole", {
    configurable: false,
    enumerable: false,
    value: Object.freeze({
      take: function (since) {
        return {
          entries: entries.filter(function (e) { return e.seq > since; }),
          dropped: dropped,
          seq: seq
        };
      }
    })
  });
})();
)JS";

}  // namespace

std::string webview_shim_script(std::string_view credit_key) {
    // The binding is taken out of the page's reach once captured; host messages
    // enter through a dispatcher that is not enumerable and cannot be replaced.
    // Messages go under credit: at most a window of them (counted as the
    // browser writes them) is on its way, the rest waits in a bounded queue,
    // and the host's credit (with the document's key) lets more go. What the
    // queue and the credit use was captured before any script of the page ran,
    // so that no change the page makes to the built-ins reaches them.
    return fmt::format(R"JS(
(function () {{
  var binding = window["{0}"];
  if (typeof binding === "function") {{
    try {{ delete window["{0}"]; }} catch (e) {{}}
  }}
  var apply = Reflect.apply, charCodeAt = String.prototype.charCodeAt, create = Object.create;
  var define = Object.defineProperty;
  var KEY = "{1}", MAX_TEXT = {2}, WINDOW_BYTES = {3}, WINDOW_COUNT = {4}, QUEUE_COUNT = {5}, QUEUE_BYTES = {6};
  var queue = create(null), queueHead = 0, queueTail = 0, queuedBytes = 0;
  var flight = create(null), flightHead = 0, flightTail = 0, flightBytes = 0;
  function cost(text) {{
    var bytes = text.length + 2;
    for (var i = 0; i < text.length; i++) {{
      var unit = apply(charCodeAt, text, [i]);
      if (unit < 32) bytes += 5;
      else if (unit === 34 || unit === 92 || unit > 127) bytes += 2;
    }}
    return bytes;
  }}
  function send(text) {{
    var post = typeof binding === "function" ? binding : window["{0}"];
    try {{ if (typeof post === "function") post(text); }} catch (e) {{}}
  }}
  function pump() {{
    while (queueHead < queueTail && flightTail - flightHead < WINDOW_COUNT && flightBytes < WINDOW_BYTES) {{
      var item = queue[queueHead];
      delete queue[queueHead];
      queueHead++;
      queuedBytes -= item.cost;
      flight[flightTail++] = item.cost;
      flightBytes += item.cost;
      send(item.text);
    }}
  }}
  function post(text) {{
    if (typeof text !== "string" || text.length > MAX_TEXT) return;
    var bytes = cost(text);
    if (queueTail - queueHead >= QUEUE_COUNT || queuedBytes + bytes > QUEUE_BYTES) return;
    queue[queueTail++] = {{ text: text, cost: bytes }};
    queuedBytes += bytes;
    pump();
  }}
  try {{
    define(window, "{7}", {{
      value: function (key, count) {{
        if (key !== KEY) return;
        for (var i = 0; i < count && flightHead < flightTail; i++) {{
          flightBytes -= flight[flightHead];
          delete flight[flightHead];
          flightHead++;
        }}
        pump();
      }},
      enumerable: false, configurable: false, writable: false
    }});
  }} catch (e) {{}}
  var chromeObject = window.chrome || {{}};
  if (!window.chrome) window.chrome = chromeObject;
  if (chromeObject.webview) return;
  var target = new EventTarget();
  var webview = {{
    addEventListener: function (type, listener, options) {{ target.addEventListener(type, listener, options); }},
    removeEventListener: function (type, listener, options) {{ target.removeEventListener(type, listener, options); }},
    postMessage: function (message) {{
      post(typeof message === "string" ? message : JSON.stringify(message));
    }}
  }};
  Object.defineProperty(webview, "__orvaneDispatch", {{
    value: function (text) {{ target.dispatchEvent(new MessageEvent("message", {{ data: text }})); }},
    enumerable: false, configurable: false, writable: false
  }});
  Object.defineProperty(chromeObject, "webview", {{ value: webview, enumerable: true, configurable: false, writable: false }});
}})();
)JS",
                       kHostBindingName, credit_key, kMaxWebMessageBytes, kPageMessageWindowBytes,
                       kPageMessageWindowCount, kMaxQueuedWebMessages, kMaxQueuedWebMessageBytes, kPageCreditName);
}

std::string page_credit_expression(std::string_view credit_key, std::size_t count) {
    std::string expression = fmt::format("(function(){{var c=window.{};if(typeof c===\"function\")c(", kPageCreditName);
    append_json_string(expression, credit_key);
    expression += fmt::format(",{});}})()", count);
    return expression;
}

std::string host_message_expression(std::string_view message) {
    // The literal escapes every character that could end it; invalid UTF-8 is replaced.
    std::string expression = "(function(){var w=window.chrome&&window.chrome.webview;if(w&&w.__orvaneDispatch)w.__orvaneDispatch(";
    append_json_string(expression, message);
    expression += ");})()";
    return expression;
}

std::string_view desktop_base_script() { return kDesktopBase; }
std::string_view windows_page_script() { return kWindowsPage; }
std::string_view page_console_recorder() { return kPageConsole; }

std::string document_created_script(WebViewProfile profile, std::string_view credit_key) {
    std::string script = webview_shim_script(credit_key);
    if (profile == WebViewProfile::StrictDefault) {
        script += desktop_base_script();
        script += windows_page_script();
    } else {
        script += windows_page_script();
        script += page_console_recorder();
    }
    return script;
}

}  // namespace orvane::webview::chromium
