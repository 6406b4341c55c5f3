
(function () {
  var binding = window["__BINDING_NAME__"];
  if (typeof binding === "function") {
    try { delete window["__BINDING_NAME__"]; } catch (e) {}
  }
  // Bound once, before the page can replace either: a call per character
  // without an argument array, which made long texts cost milliseconds.
  var call = Function.prototype.call;
  var codeAt = call.bind(String.prototype.charCodeAt), create = Object.create;
  var define = Object.defineProperty;
  // The built-in exec on a regular expression of our own and JSON.stringify of
  // a string read nothing the page can change; both scan natively.
  var exec = call.bind(RegExp.prototype.exec), quote = JSON.stringify, unusual = /[^\x20-\x7f]/;
  var KEY = "__CREDIT_KEY__", MAX_TEXT = __MAX_TEXT__, WINDOW_BYTES = __WINDOW_BYTES__, WINDOW_COUNT = __WINDOW_COUNT__, QUEUE_COUNT = __QUEUE_COUNT__, QUEUE_BYTES = __QUEUE_BYTES__;
  var queue = create(null), queueHead = 0, queueTail = 0, queuedBytes = 0;
  var flight = create(null), flightHead = 0, flightTail = 0, flightBytes = 0;
  function cost(text) {
    // A text of ASCII without control characters costs its quoted length plus
    // one more for each quote and backslash, which quoting doubled. The walk
    // below took a millisecond per 64 KiB, and even a short ack's walk cost
    // more than the native scan and quoting.
    if (exec(unusual, text) === null) return 2 * quote(text).length - text.length - 2;
    var bytes = text.length + 2;
    for (var i = 0; i < text.length; i++) {
      var unit = codeAt(text, i);
      if (unit < 32) bytes += 5;
      else if (unit === 34 || unit === 92 || unit > 127) bytes += 2;
    }
    return bytes;
  }
  function send(text) {
    var post = typeof binding === "function" ? binding : window["__BINDING_NAME__"];
    try { if (typeof post === "function") post(text); } catch (e) {}
  }
  function pump() {
    while (queueHead < queueTail && flightTail - flightHead < WINDOW_COUNT && flightBytes < WINDOW_BYTES) {
      var item = queue[queueHead];
      delete queue[queueHead];
      queueHead++;
      queuedBytes -= item.cost;
      flight[flightTail++] = item.cost;
      flightBytes += item.cost;
      send(item.text);
    }
  }
  // False when the message is refused (too long, or the queue is full), so
  // that a caller waiting for an answer can fail at once instead of forever.
  function post(text) {
    if (typeof text !== "string" || text.length > MAX_TEXT) return false;
    var bytes = cost(text);
    // Nothing waiting and room in the window, the usual case: out at once,
    // without the queue's entry.
    if (queueHead === queueTail && flightTail - flightHead < WINDOW_COUNT && flightBytes < WINDOW_BYTES &&
        bytes <= QUEUE_BYTES) {
      flight[flightTail++] = bytes;
      flightBytes += bytes;
      send(text);
      return true;
    }
    if (queueTail - queueHead >= QUEUE_COUNT || queuedBytes + bytes > QUEUE_BYTES) return false;
    queue[queueTail++] = { text: text, cost: bytes };
    queuedBytes += bytes;
    pump();
    return true;
  }
  try {
    define(window, "__CREDIT_NAME__", {
      value: function (key, count) {
        if (key !== KEY) return;
        for (var i = 0; i < count && flightHead < flightTail; i++) {
          flightBytes -= flight[flightHead];
          delete flight[flightHead];
          flightHead++;
        }
        pump();
      },
      enumerable: false, configurable: false, writable: false
    });
  } catch (e) {}
  var chromeObject = window.chrome || {};
  if (!window.chrome) window.chrome = chromeObject;
  if (chromeObject.webview) return;
  var target = new EventTarget();
  var webview = {
    addEventListener: function (type, listener, options) { target.addEventListener(type, listener, options); },
    removeEventListener: function (type, listener, options) { target.removeEventListener(type, listener, options); },
    postMessage: function (message) {
      return post(typeof message === "string" ? message : JSON.stringify(message));
    }
  };
  // The document's native receiver (window.__OrvaneRecvMessage) hears each
  // host message first, from the dispatcher itself: as a listener it cost a
  // call from the event for every message. Messages wait for it only up to a
  // bound: a document that never installs one (a page speaking the bridge
  // itself) would keep every host message it is sent, and its collector would
  // walk them all.
  var EARLY_COUNT = 256, EARLY_CHARS = 4 * 1024 * 1024, earlyChars = 0;
  function receive(text) {
    try {
      if (typeof window.__OrvaneRecvMessage === "function") {
        window.__OrvaneRecvMessage(text);
        return;
      }
      var early = window.__OrvaneEarlyNativeMessages = window.__OrvaneEarlyNativeMessages || [];
      if (early.length >= EARLY_COUNT || earlyChars >= EARLY_CHARS) return;
      earlyChars += text.length;
      early.push(text);
    } catch (e) {}
  }
  Object.defineProperty(webview, "__orvaneDispatch", {
    value: function (text) {
      receive(text);
      target.dispatchEvent(new MessageEvent("message", { data: text }));
    },
    enumerable: false, configurable: false, writable: false
  });
  Object.defineProperty(chromeObject, "webview", { value: webview, enumerable: true, configurable: false, writable: false });
})();
