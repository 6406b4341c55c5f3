((sel, i, force) => {
  var list;
  try { list = document.querySelectorAll(sel); } catch (e) { list = []; }
  var count = list.length;
  var el = i >= 0 && i < count ? list[i] : null;
  if (!el) return { ok: false, error: "no match", count: count };
  try { el.scrollIntoView({ block: "center", inline: "center" }); } catch (e) {}
  var r = el.getBoundingClientRect();
  var style = window.getComputedStyle(el);
  var disabled = !!el.disabled || el.getAttribute("aria-disabled") === "true";
  var visible = r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 &&
    r.top < window.innerHeight && r.left < window.innerWidth &&
    style.visibility !== "hidden" && style.display !== "none" && Number(style.opacity) !== 0;
  if (!force && !visible) return { ok: false, error: "not visible", interactable: false, count: count };
  if (disabled) return { ok: false, error: "not enabled", interactable: false, count: count };
  var cx = r.left + r.width / 2, cy = r.top + r.height / 2;
  if (!force) {
    var hit = document.elementFromPoint(cx, cy);
    if (!hit || (hit !== el && !el.contains(hit))) return { ok: false, error: "element is obscured", interactable: false };
  }
  var tag = el.localName;
  if (tag === "ov-input" || tag === "ov-textarea") {
    el.setAttribute("focus", "true");
    if (typeof el.syncNativeProps === "function") el.syncNativeProps();
    return { ok: true, count: count, native: true };
  }
  try { el.focus({ preventScroll: true }); } catch (e) {}
  var init = { bubbles: true, cancelable: true, view: window, clientX: cx, clientY: cy };
  var pointerInit = Object.assign({ pointerId: 1, isPrimary: true, pointerType: "mouse" }, init);
  var fire = function (make) { try { el.dispatchEvent(make()); } catch (e) {} };
  var pointers = typeof PointerEvent === "function";
  if (pointers) fire(function () { return new PointerEvent("pointerdown", pointerInit); });
  fire(function () { return new MouseEvent("mousedown", init); });
  if (pointers) fire(function () { return new PointerEvent("pointerup", pointerInit); });
  fire(function () { return new MouseEvent("mouseup", init); });
  fire(function () { return new MouseEvent("click", init); });
  return { ok: true, count: count };
})