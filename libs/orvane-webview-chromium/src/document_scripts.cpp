#include "document_scripts.h"

#include "browser_limits.h"
#include "cdp_text.h"
#include "desktop_base_script.h"
#include "page_console_script.h"
#include "windows_page_script.h"

#include <fmt/format.h>

namespace orvane::webview::chromium {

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

// At the start of a document its root element does not exist yet: the markers
// are applied as soon as the parser inserts it, before any of the page's scripts.
std::string_view desktop_base_script() { return kDesktopBaseScript; }
std::string_view windows_page_script() { return kWindowsPageScript; }
std::string_view page_console_recorder() { return kPageConsoleScript; }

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
