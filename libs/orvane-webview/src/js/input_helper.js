if (!window.__OrvaneInput) {
  var ovFind = function (selector, index) {
    var found = { element: null, count: 0, index: 0 };
    found.index = typeof index === "number" && index >= 0 && Math.floor(index) === index ? index : 0;
    if (typeof selector !== "string" || selector.trim() === "") return found;
    var matches;
    try { matches = document.querySelectorAll(selector); } catch (e) { return found; }
    found.count = matches.length;
    found.element = matches[found.index] || null;
    return found;
  };
  var ovNotEditableTypes = ["button", "checkbox", "color", "file", "hidden", "image", "radio", "range", "reset", "submit"];
  var ovEditable = function (el) {
    if (el.isContentEditable) return true;
    var tag = (el.localName || "").toLowerCase();
    if (tag === "textarea") return !el.disabled && !el.readOnly;
    if (tag === "input") {
      if (el.disabled || el.readOnly) return false;
      var type = String(el.type || "").toLowerCase() || "text";
      return ovNotEditableTypes.indexOf(type) < 0;
    }
    return false;
  };
  var ovGeometry = function (el) {
    var r = el.getBoundingClientRect();
    var w = window.innerWidth, h = window.innerHeight;
    return {
      left: r.left, top: r.top, width: r.width, height: r.height,
      centerX: r.left + r.width / 2, centerY: r.top + r.height / 2,
      viewportWidth: w, viewportHeight: h,
      visible: r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 && r.top < h && r.left < w,
      editable: ovEditable(el)
    };
  };
  var ovMissing = function (prefix, selector, found) {
    return { ok: false, error: prefix + String(selector), count: found.count, index: found.index };
  };
  var ovQueryBox = function (selector, index) {
    var found = ovFind(selector, index);
    if (!found.element) return ovMissing("Element not found: ", selector, found);
    var box = ovGeometry(found.element);
    box.ok = true;
    box.count = found.count;
    box.index = found.index;
    return box;
  };
  window.__OrvaneInput = {
    query_box: ovQueryBox,
    // A fill's first look: a field shown that has the keys already gets its
    // text selected here, so it takes the new text without a press.
    typing_box: function (selector, index, clear) {
      var box = ovQueryBox(selector, index);
      if (!box.ok) return box;
      box.focused = document.activeElement === ovFind(selector, index).element;
      box.selected = false;
      if (clear && box.focused && box.visible && box.editable) box.selected = document.execCommand("selectAll");
      return box;
    },
    is_visible: function (selector, index) {
      var box = ovQueryBox(selector, index);
      return box.ok ? { ok: true, visible: box.visible } : box;
    },
    is_editable: function (selector, index) {
      var box = ovQueryBox(selector, index);
      return box.ok ? { ok: true, editable: box.editable } : box;
    },
    focus: function (selector, index) {
      var found = ovFind(selector, index);
      var el = found.element;
      if (!el) return ovMissing("Element not found: ", selector, found);
      if (typeof el.focus !== "function") return ovMissing("Element cannot be focused: ", selector, found);
      try { el.focus({ preventScroll: true }); } catch (e) { el.focus(); }
      if (document.activeElement === el) return { ok: true, count: found.count, index: found.index };
      return ovMissing("Element did not accept focus: ", selector, found);
    }
  };
}