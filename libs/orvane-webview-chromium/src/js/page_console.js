
(function () {
  if (window.top !== window || typeof window.__OrvanePageConsole !== "undefined") return;
  var MAX_ENTRIES = 500;
  var MAX_TEXT = 4000;
  var entries = [];
  var seq = 0;
  var dropped = 0;
  // Entries up to this seq are with the caller of take: pushing one of them
  // out loses nothing, and the caller counts its own evictions.
  var handed = 0;
  function push(level, text) {
    seq += 1;
    text = String(text);
    // Cut at a code-point boundary, never inside a surrogate pair.
    if (text.length > MAX_TEXT) {
      var points = Array.from(text);
      if (points.length > MAX_TEXT) text = points.slice(0, MAX_TEXT).join("") + "\u2026";
    }
    entries.push({ seq: seq, level: level, text: text, timestamp_ms: Date.now() });
    if (entries.length > MAX_ENTRIES && entries.shift().seq > handed) dropped += 1;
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
        handed = seq;
        return {
          entries: entries.filter(function (e) { return e.seq > since; }),
          dropped: dropped,
          seq: seq
        };
      }
    })
  });
})();
