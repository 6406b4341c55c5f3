((sel, i, text, replace) => {
  var list;
  try { list = document.querySelectorAll(sel); } catch (e) { list = []; }
  var count = list.length;
  var el = i >= 0 && i < count ? list[i] : null;
  if (!el) return { ok: false, error: "no match", count: count };
  try { el.scrollIntoView({ block: "center", inline: "center" }); } catch (e) {}
  try { el.focus({ preventScroll: true }); } catch (e) {}
  var tag = el.localName || "";
  if (tag === "input" || tag === "textarea") {
    var value = replace ? text : String(el.value) + text;
    var proto = tag === "input" ? HTMLInputElement.prototype : HTMLTextAreaElement.prototype;
    var setter = Object.getOwnPropertyDescriptor(proto, "value");
    if (setter && setter.set) setter.set.call(el, value); else el.value = value;
    el.dispatchEvent(new InputEvent("input", { data: text, inputType: "insertText", bubbles: true, cancelable: true }));
    el.dispatchEvent(new Event("change", { bubbles: true }));
    return { ok: true, count: count };
  }
  if (el.isContentEditable) {
    el.textContent = replace ? text : el.textContent + text;
    el.dispatchEvent(new InputEvent("input", { data: text, inputType: "insertText", bubbles: true }));
    return { ok: true, count: count };
  }
  if (tag.indexOf("ov-") === 0) {
    try { el.value = replace ? text : String(el.value || "") + text; } catch (e) {}
    if (typeof el.syncNativeProps === "function") el.syncNativeProps();
    el.dispatchEvent(new Event("input", { bubbles: true }));
    return { ok: true, count: count, native: true };
  }
  return { ok: false, error: "not editable", interactable: false, count: count };
})