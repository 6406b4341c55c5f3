(() => {
  const selector = __SELECTOR__;
  const limit = __LIMIT__;
  const cut = (v) => {
    const text = v === null || v === undefined ? '' : String(v);
    if (typeof limit === 'number' && limit >= 0 && text.length > limit) return [text.slice(0, limit), true];
    return [text, false];
  };
  if (typeof selector !== 'string' || selector.trim() === '') throw new Error('selector must not be empty');
  let el;
  try {
    el = document.querySelector(selector);
  } catch (e) {
    throw new Error('invalid selector: ' + (e && e.message !== undefined ? e.message : e));
  }
  if (!el) return { exists: false, visible: false, enabled: false, editable: false };
  const r = el.getBoundingClientRect();
  const s = window.getComputedStyle(el);
  const disabled = !!el.disabled || el.getAttribute('aria-disabled') === 'true';
  const tag = String(el.tagName || '').toLowerCase();
  const type = tag === 'input' ? (String(el.type || '').toLowerCase() || 'text') : '';
  const noText = ['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit'];
  const editable = !!el.isContentEditable ||
    (tag === 'textarea' && !disabled && !el.readOnly) ||
    (tag === 'input' && !disabled && !el.readOnly && !noText.includes(type));
  const opacity = s.opacity === '' ? 1 : Number(s.opacity);
  const visible = r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 &&
    r.top < window.innerHeight && r.left < window.innerWidth &&
    s.visibility !== 'hidden' && s.display !== 'none' && opacity !== 0;
  const raw = el.innerText || el.textContent || '';
  const [text, textCut] = cut(String(raw).replace(/\s+/g, ' ').trim());
  const hasValue = 'value' in el;
  const [value, valueCut] = hasValue ? cut(el.value) : [null, false];
  return {
    exists: true, visible, enabled: !disabled, editable,
    text, text_truncated: textCut, value, value_truncated: valueCut,
    rect: {
      left: r.left, top: r.top, width: r.width, height: r.height, right: r.right, bottom: r.bottom,
      center_x: r.left + r.width / 2, center_y: r.top + r.height / 2,
      viewport_width: window.innerWidth, viewport_height: window.innerHeight,
    },
  };
})()