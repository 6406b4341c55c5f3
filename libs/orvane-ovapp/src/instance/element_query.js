(function () {
  const selector = __SELECTOR__;
  const requestedIndex = __INDEX__;
  const maxText = __TEXT_LIMIT__;
  const all = __ALL__;
  if (typeof selector !== "string" || selector.trim() === "") throw new Error("selector must not be empty");
  let nodes;
  try { nodes = Array.from(document.querySelectorAll(selector)); }
  catch (e) { throw new Error("invalid selector: " + (e && e.message ? e.message : String(e))); }
  const nonEditable = ["button", "checkbox", "color", "file", "hidden", "image", "radio", "range", "reset", "submit"];
  const cut = (text) => {
    if (text === null || text === undefined) return [text === undefined ? null : text, false];
    if (typeof maxText === "number" && maxText >= 0 && text.length > maxText) return [text.slice(0, maxText), true];
    return [text, false];
  };
  const describe = (el, index) => {
    const tag = el.tagName.toLowerCase();
    const rect = el.getBoundingClientRect();
    const style = window.getComputedStyle(el);
    const disabled = el.disabled === true || el.getAttribute("aria-disabled") === "true";
    const type = tag === "input" ? (el.getAttribute("type") || "text").toLowerCase() : null;
    const visible = rect.width > 0 && rect.height > 0 && style.visibility !== "hidden" && style.display !== "none" &&
                    Number(style.opacity) !== 0;
    const inViewport = visible && rect.bottom > 0 && rect.right > 0 && rect.top < window.innerHeight &&
                       rect.left < window.innerWidth;
    const readOnly = el.readOnly === true;
    const editable = el.isContentEditable || (tag === "textarea" && !disabled && !readOnly) ||
                     (tag === "input" && !disabled && !readOnly && nonEditable.indexOf(type) < 0);
    const rawText = (el.innerText !== undefined ? el.innerText : el.textContent) || "";
    const [text, textCut] = cut(rawText.replace(/\s+/g, " ").trim());
    const [value, valueCut] = "value" in el ? cut(el.value === undefined || el.value === null ? null : String(el.value)) : [null, false];
    const attr = (name) => el.getAttribute(name);
    return {
      exists: true, index: index, count: nodes.length, tag: tag, type: type, id: el.id || null,
      name: attr("name"), role: attr("role"), aria_label: attr("aria-label"), placeholder: attr("placeholder"),
      visible: visible, inViewport: inViewport, enabled: !disabled, editable: editable,
      text: text, text_truncated: textCut, value: value, value_truncated: valueCut,
      rect: { left: rect.left, top: rect.top, width: rect.width, height: rect.height, right: rect.right,
              bottom: rect.bottom, center_x: rect.left + rect.width / 2, center_y: rect.top + rect.height / 2,
              viewport_width: window.innerWidth, viewport_height: window.innerHeight }
    };
  };
  if (all) return { count: nodes.length, items: nodes.map(describe) };
  const index = typeof requestedIndex === "number" ? requestedIndex : 0;
  if (index >= nodes.length) {
    return { exists: false, index: index, count: nodes.length, visible: false, inViewport: false, enabled: false,
             editable: false };
  }
  return describe(nodes[index], index);
})()