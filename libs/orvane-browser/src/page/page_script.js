// A function of the first ref number the host gives this document: it makes a
// new instance, publishes it as window.__OrvanePage where the page lets it,
// and returns it. The start comes in as the argument only, so nothing the page
// defines on the window decides the numbering.
((refStart) => {
  'use strict';
  const VERSION = '__OV_PAGE_VERSION__';

  // ------------------------------------------------------------ instance state

  const randomPart = Math.random().toString(36).slice(2, 10);
  const timePart = Date.now().toString(36).slice(-4);
  const generation = randomPart + timePart;

  // Ref numbers stay exact in the page's arithmetic up to 2^53 - 1; past that
  // no element gets a ref, rather than two elements sharing one.
  const REF_LIMIT = Number.MAX_SAFE_INTEGER;
  const nextRefStart = (typeof refStart === 'number' && refStart > 0 && Number.isFinite(refStart))
    ? Math.min(Math.floor(refStart), REF_LIMIT + 1) : 1;
  let nextRef = nextRefStart;
  const refOfElement = new WeakMap();
  const elementOfRef = new Map();
  let lastSnapshot = null;
  let marksHost = null;
  let consoleCursor = 0;

  class Failure {
    constructor(kind, message, extra) {
      this.kind = kind;
      this.message = message;
      this.extra = extra;
    }
  }
  const failWith = (kind, message, extra) => { throw new Failure(kind, message, extra); };

  // ------------------------------------------------------------ text helpers

  const collapse = (s) => String(s).replace(/\s+/g, ' ').trim();
  const charCount = (s) => (/[\uD800-\uDBFF]/.test(s) ? Array.from(s).length : s.length);
  const cut = (s, n) => {
    if (s.length <= n) return s;
    const chars = Array.from(s);
    return chars.length <= n ? s : chars.slice(0, n).join('');
  };
  const clip = (s, n) => {
    const c = collapse(s);
    if (c.length <= n) return c;
    const chars = Array.from(c);
    if (chars.length <= n) return c;
    return chars.slice(0, Math.max(0, n - 1)).join('') + '\u2026';
  };
  const positive = (v, fallback) => (typeof v === 'number' && v > 0 ? v : fallback);
  // Tag names are few and read many times an element: each is lowered once.
  const lowerTags = new Map();
  const tagOf = (el) => {
    const name = el && el.tagName;
    if (!name) return '';
    let lower = lowerTags.get(name);
    if (lower === undefined) {
      lower = name.toLowerCase();
      lowerTags.set(name, lower);
    }
    return lower;
  };
  const isElement = (n) => !!n && n.nodeType === 1;
  const winOf = (el) => (el.ownerDocument && el.ownerDocument.defaultView) || window;
  // A snapshot reads each element's style several times (its own role, its
  // children's cursor test); while one runs, the styles are kept.
  let styleCache = null;
  const style = (el) => {
    if (styleCache && styleCache.has(el)) return styleCache.get(el);
    let s;
    try { s = winOf(el).getComputedStyle(el); } catch (e) { s = null; }
    if (styleCache) styleCache.set(el, s);
    return s;
  };

  // ------------------------------------------------------------ refs

  function refFor(el) {
    let ref = refOfElement.get(el);
    if (ref) return ref;
    if (nextRef > REF_LIMIT) throw new Error('this document has used up its ref numbers');
    ref = 'e' + nextRef;
    nextRef += 1;
    refOfElement.set(el, ref);
    elementOfRef.set(ref, new WeakRef(el));
    return ref;
  }
  const refsIssued = () => nextRef - 1;

  function resolve(target) {
    if (target === null || typeof target !== 'object' || Array.isArray(target)) {
      failWith('usage', 'target must be { ref } or { selector }');
    }
    const hasRef = typeof target.ref === 'string' && target.ref.length > 0;
    const hasSelector = typeof target.selector === 'string' && target.selector.trim().length > 0;
    if (hasRef === hasSelector) failWith('usage', 'pass exactly one of ref or selector');
    if (hasRef) {
      const ref = target.ref;
      const weak = elementOfRef.get(ref);
      if (!weak) failWith('stale_ref', 'ref ' + ref + ' was not issued by this document', { reason: 'unknown', ref });
      const el = weak.deref();
      if (!el || !el.isConnected) {
        elementOfRef.delete(ref);
        if (el) refOfElement.delete(el);
        failWith('stale_ref', 'ref ' + ref + ' was removed from the page', { reason: 'removed', ref });
      }
      return el;
    }
    const selector = target.selector;
    const index = Number.isInteger(target.index) && target.index >= 0 ? target.index : 0;
    let found;
    try {
      found = document.querySelectorAll(selector);
    } catch (e) {
      failWith('usage', 'invalid selector: ' + (e && e.message ? e.message : String(e)));
    }
    if (index >= found.length) {
      failWith('not_found', 'no element matches ' + selector, { selector, count: found.length, index });
    }
    return found[index];
  }

  // ------------------------------------------------------------ geometry

  function frameChain(el) {
    const chain = [];
    let doc = el.ownerDocument;
    while (doc && doc !== document) {
      let frame;
      try {
        const view = doc.defaultView;
        frame = view && view.frameElement;
      } catch (e) {
        return null;
      }
      if (!frame) return null;
      chain.unshift(frame);
      doc = frame.ownerDocument;
    }
    return doc === document ? chain : null;
  }

  function contentOffset(frame) {
    const r = frame.getBoundingClientRect();
    const s = style(frame);
    const padLeft = s ? parseFloat(s.paddingLeft) || 0 : 0;
    const padTop = s ? parseFloat(s.paddingTop) || 0 : 0;
    return { x: r.left + frame.clientLeft + padLeft, y: r.top + frame.clientTop + padTop };
  }

  function topRect(el) {
    const r = el.getBoundingClientRect();
    let x = r.left;
    let y = r.top;
    for (const frame of frameChain(el) || []) {
      const o = contentOffset(frame);
      x += o.x;
      y += o.y;
    }
    return { x, y, width: r.width, height: r.height };
  }

  function localPoint(el, point) {
    let x = point.x;
    let y = point.y;
    for (const frame of frameChain(el) || []) {
      const o = contentOffset(frame);
      x -= o.x;
      y -= o.y;
    }
    return { x, y };
  }

  function rendered(el) {
    if (!el || !el.isConnected) return false;
    if (typeof el.checkVisibility === 'function') {
      return el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true, opacityProperty: true, visibilityProperty: true });
    }
    for (let n = el; n && isElement(n); n = n.parentElement) {
      const s = style(n);
      if (!s) continue;
      if (s.display === 'none' || s.opacity === '0') return false;
    }
    const own = style(el);
    return !own || own.visibility === 'visible';
  }

  function visible(el) {
    if (!rendered(el)) return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  }

  const inViewport = (r) => r.x + r.width > 0 && r.y + r.height > 0 && r.x < window.innerWidth && r.y < window.innerHeight;

  // ------------------------------------------------------------ roles

  const INTERACTIVE = new Set(['button', 'link', 'checkbox', 'radio', 'switch', 'tab', 'menuitem', 'menuitemcheckbox',
    'menuitemradio', 'option', 'combobox', 'textbox', 'searchbox', 'slider', 'spinbutton', 'treeitem', 'listbox', 'gridcell']);
  const LANDMARKS = new Set(['banner', 'navigation', 'main', 'complementary', 'contentinfo', 'search', 'form', 'region']);
  const NAME_FROM_CONTENT = new Set(['button', 'link', 'heading', 'tab', 'menuitem', 'menuitemcheckbox', 'menuitemradio',
    'option', 'treeitem', 'cell', 'columnheader', 'rowheader', 'checkbox', 'radio', 'switch', 'tooltip', 'listitem']);
  const CONTAINERS = new Set(['list', 'listitem', 'table', 'row', 'group', 'article', 'figure', 'dialog', 'blockquote', 'form',
    'region', 'search', 'banner', 'navigation', 'main', 'complementary', 'contentinfo', 'menu', 'menubar', 'tablist',
    'tabpanel', 'toolbar', 'tree', 'grid', 'rowgroup', 'radiogroup', 'alertdialog', 'alert', 'status', 'log']);
  const KEPT_ROLES = new Set(['heading', 'img', 'paragraph', 'code', 'separator', 'progressbar', 'meter']);
  const CHECKABLE_ROLES = new Set(['checkbox', 'radio', 'switch', 'menuitemcheckbox', 'menuitemradio']);
  const NON_TEXT_INPUTS = new Set(['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit']);
  const VALUE_INPUTS = new Set(['range', 'color', 'date', 'time', 'datetime-local', 'month', 'week', 'number']);
  const TEXTBOX_TYPES = new Set(['email', 'tel', 'text', 'url', 'password', 'date', 'datetime-local', 'month', 'time', 'week', 'color']);
  const KNOWN_INPUT_TYPES = new Set(['hidden', 'text', 'search', 'email', 'tel', 'url', 'button', 'submit', 'reset', 'image',
    'file', 'checkbox', 'radio', 'range', 'number', 'password', 'date', 'datetime-local', 'month', 'time', 'week', 'color']);
  const SECTIONING = 'article, aside, main, nav, section';

  const inputType = (el) => {
    const t = (el.getAttribute('type') || 'text').trim().toLowerCase();
    return t || 'text';
  };
  const contentEditable = (el) => !!el.isContentEditable && el.hasAttribute('contenteditable');

  function roleOf(el) {
    const explicit = el.getAttribute('role');
    if (explicit && explicit.trim()) {
      const first = explicit.trim().split(/\s+/)[0].toLowerCase();
      return first === 'presentation' || first === 'none' ? 'none' : first;
    }
    const tag = tagOf(el);
    switch (tag) {
      case 'a': case 'area': return el.hasAttribute('href') ? 'link' : 'generic';
      case 'button': case 'summary': return 'button';
      case 'input': {
        const type = inputType(el);
        if (type === 'hidden') return 'none';
        if (el.hasAttribute('list') && ['text', 'search', 'email', 'tel', 'url'].includes(type)) return 'combobox';
        if (['button', 'submit', 'reset', 'image', 'file'].includes(type)) return 'button';
        if (type === 'checkbox' || type === 'radio') return type;
        if (type === 'range') return 'slider';
        if (type === 'number') return 'spinbutton';
        if (type === 'search') return 'searchbox';
        if (TEXTBOX_TYPES.has(type) || !KNOWN_INPUT_TYPES.has(type)) return 'textbox';
        return 'textbox';
      }
      case 'select': return el.multiple || el.size > 1 ? 'listbox' : 'combobox';
      case 'option': return 'option';
      case 'textarea': return 'textbox';
      case 'h1': case 'h2': case 'h3': case 'h4': case 'h5': case 'h6': return 'heading';
      case 'img': return el.getAttribute('alt') === '' ? 'none' : 'img';
      case 'svg': return 'img';
      case 'nav': return 'navigation';
      case 'main': return 'main';
      case 'aside': return 'complementary';
      case 'form': return 'form';
      case 'search': return 'search';
      case 'header': return el.parentElement && el.parentElement.closest(SECTIONING) ? 'generic' : 'banner';
      case 'footer': return el.parentElement && el.parentElement.closest(SECTIONING) ? 'generic' : 'contentinfo';
      case 'section':
        return el.hasAttribute('aria-label') || el.hasAttribute('aria-labelledby') || el.hasAttribute('title') ? 'region' : 'generic';
      case 'article': return 'article';
      case 'ul': case 'ol': case 'menu': case 'dl': return 'list';
      case 'li': case 'dt': case 'dd': return 'listitem';
      case 'table': return 'table';
      case 'tr': return 'row';
      case 'td': return 'cell';
      case 'th': return (el.getAttribute('scope') || '').toLowerCase() === 'row' ? 'rowheader' : 'columnheader';
      case 'dialog': return 'dialog';
      case 'fieldset': case 'details': return 'group';
      case 'progress': return 'progressbar';
      case 'meter': return 'meter';
      case 'p': return 'paragraph';
      case 'blockquote': return 'blockquote';
      case 'hr': return 'separator';
      case 'pre': case 'code': return 'code';
      case 'iframe': case 'frame': return 'iframe';
      case 'label': case 'figure': case 'video': case 'audio': return tag;
      default: return contentEditable(el) ? 'textbox' : 'generic';
    }
  }

  function interactive(el, role) {
    if (INTERACTIVE.has(role)) return true;
    const tag = tagOf(el);
    if (['input', 'select', 'textarea', 'summary', 'iframe', 'video', 'audio'].includes(tag)) return true;
    if (contentEditable(el)) return true;
    if (el.hasAttribute('tabindex') && el.tabIndex >= 0) return true;
    if (el.hasAttribute('onclick') || el.getAttribute('draggable') === 'true') return true;
    const s = style(el);
    if (s && s.cursor === 'pointer') {
      const parent = el.parentElement;
      const ps = parent ? style(parent) : null;
      if (!ps || ps.cursor !== 'pointer') return true;
    }
    return false;
  }

  const isTextField = (el) => {
    const tag = tagOf(el);
    return tag === 'textarea' || (tag === 'input' && !NON_TEXT_INPUTS.has(inputType(el)));
  };
  const isValueField = (el) => tagOf(el) === 'input' && VALUE_INPUTS.has(inputType(el));
  const isEditable = (el) => contentEditable(el) || ((isTextField(el) || isValueField(el)) && !el.readOnly && !el.disabled);
  const isDisabled = (el) => {
    try {
      if (el.matches(':disabled')) return true;
    } catch (e) { /* not matchable */ }
    return !!el.closest('[aria-disabled="true"]');
  };

  // ------------------------------------------------------------ names

  const SKIP_CONTENT = new Set(['script', 'style', 'noscript', 'template']);

  function textFromContent(el, depth) {
    if (depth > 4) return '';
    if (el.getAttribute && el.getAttribute('aria-hidden') === 'true') return '';
    let out = '';
    const full = () => out.length > 400;
    const walk = (node) => {
      if (full()) return;
      if (node.nodeType === 3) {
        out += node.nodeValue;
        return;
      }
      if (!isElement(node)) {
        for (const child of node.childNodes) walk(child);
        return;
      }
      const tag = tagOf(node);
      if (SKIP_CONTENT.has(tag)) return;
      if (node !== el) {
        if (tag === 'select' || tag === 'textarea' || tag === 'datalist') return;
        if (node.getAttribute('aria-hidden') === 'true') return;
        if (!rendered(node) && !isContents(node)) return;
        const label = node.getAttribute('aria-label');
        if (label && label.trim()) {
          out += ' ' + label + ' ';
          return;
        }
      }
      if (tag === 'img' || tag === 'input') {
        const alt = node.getAttribute('alt') || node.getAttribute('aria-label') || '';
        out += ' ' + alt + ' ';
        if (tag === 'input' && ['submit', 'button'].includes(inputType(node))) out += ' ' + (node.value || '') + ' ';
        return;
      }
      // What is shown: a shadow root's content with the slotted nodes in place.
      for (const child of childNodesOf(node)) walk(child);
    };
    walk(el);
    return collapse(out);
  }

  function isContents(el) {
    const s = style(el);
    return !!s && s.display === 'contents' && s.visibility !== 'hidden';
  }

  function labelsText(el) {
    const parts = [];
    for (const label of el.labels || []) {
      const t = textFromContent(label, 1);
      if (t) parts.push(t);
    }
    return parts.join(' ');
  }

  function accessibleName(el, depth, role) {
    if (depth === 0) {
      const ids = el.getAttribute('aria-labelledby');
      if (ids && ids.trim()) {
        const doc = el.ownerDocument;
        const parts = [];
        for (const id of ids.trim().split(/\s+/)) {
          const ref = doc.getElementById(id);
          if (ref) {
            const t = textFromContent(ref, 1);
            if (t) parts.push(t);
          }
        }
        const joined = parts.join(' ');
        if (joined.trim()) return joined;
      }
    }
    const aria = el.getAttribute('aria-label');
    if (aria && aria.trim()) return aria;
    const tag = tagOf(el);
    if (tag === 'input' || tag === 'textarea' || tag === 'select') {
      if (tag === 'input') {
        const type = inputType(el);
        if (type === 'submit' || type === 'reset' || type === 'button') {
          if (el.value) return el.value;
          return type === 'submit' ? 'Submit' : type === 'reset' ? 'Reset' : '';
        }
        if (type === 'image') return el.getAttribute('alt') || 'Submit';
      }
      return labelsText(el) || el.getAttribute('title') || el.getAttribute('placeholder') || '';
    }
    if (tag === 'img' || tag === 'area') return el.getAttribute('alt') || el.getAttribute('title') || '';
    if (tag === 'iframe' || tag === 'frame') return el.getAttribute('title') || el.getAttribute('name') || '';
    if (tag === 'fieldset' || tag === 'table' || tag === 'svg') {
      const want = tag === 'fieldset' ? 'legend' : tag === 'table' ? 'caption' : 'title';
      for (const child of el.children) {
        if (tagOf(child) === want) return textFromContent(child, 1);
      }
    }
    const r = role || roleOf(el);
    if (NAME_FROM_CONTENT.has(r) || (tag === 'a' && el.hasAttribute('href'))) {
      const t = textFromContent(el, depth);
      if (t) return t;
    }
    return el.getAttribute('title') || '';
  }

  // ------------------------------------------------------------ states and values

  function checkedState(el, role) {
    if (tagOf(el) === 'input') {
      const type = inputType(el);
      if (type === 'checkbox' || type === 'radio') return el.indeterminate ? 'mixed' : !!el.checked;
    }
    if (CHECKABLE_ROLES.has(role) || role === 'treeitem') {
      const v = el.getAttribute('aria-checked');
      if (v === 'mixed') return 'mixed';
      if (v === 'true') return true;
      if (v === 'false') return false;
    }
    return undefined;
  }

  function statesOf(el, role) {
    const states = {};
    const checked = checkedState(el, role);
    if (checked !== undefined) states.checked = checked;
    if ((tagOf(el) === 'option' && el.selected) || el.getAttribute('aria-selected') === 'true') states.selected = true;
    const expanded = el.getAttribute('aria-expanded');
    if (expanded === 'true') states.expanded = true;
    else if (expanded === 'false') states.expanded = false;
    else if (tagOf(el) === 'details') states.expanded = !!el.open;
    if (el.getAttribute('aria-pressed') === 'true') states.pressed = true;
    if (isDisabled(el)) states.disabled = true;
    if (el.required === true || el.getAttribute('aria-required') === 'true') states.required = true;
    if ((isTextField(el) || isValueField(el)) && el.readOnly) states.readonly = true;
    if (el.getAttribute('aria-invalid') === 'true') states.invalid = true;
    const doc = el.ownerDocument;
    if (doc.activeElement === el && doc.hasFocus()) states.focused = true;
    return states;
  }

  function currentValue(el) {
    const tag = tagOf(el);
    if (tag === 'select') {
      return Array.from(el.selectedOptions || []).map((o) => o.label || o.text).join(', ');
    }
    if (tag === 'input') {
      const type = inputType(el);
      if (type === 'password') return el.value ? '\u2022\u2022\u2022\u2022' : '';
      if (type === 'checkbox' || type === 'radio') return undefined;
      if (type === 'file') return Array.from(el.files || []).map((f) => f.name).join(', ');
      return el.value;
    }
    if (tag === 'textarea') return el.value;
    if (contentEditable(el)) return collapse(el.innerText || '');
    if (el.hasAttribute('aria-valuenow')) return el.getAttribute('aria-valuetext') || el.getAttribute('aria-valuenow');
    return undefined;
  }

  function headingLevel(el) {
    const m = /^h([1-6])$/.exec(tagOf(el));
    if (m) return Number(m[1]);
    const level = parseInt(el.getAttribute('aria-level'), 10);
    return level > 0 ? level : 2;
  }

  function resolveUrl(el, attribute) {
    const raw = el.getAttribute(attribute);
    if (raw === null) return undefined;
    try {
      return new URL(raw, el.ownerDocument.baseURI).href;
    } catch (e) {
      return raw;
    }
  }

  function describe(el) {
    const tag = tagOf(el);
    let selector = tag;
    if (el.id) selector += '#' + el.id;
    else {
      const classes = Array.from(el.classList || []).slice(0, 2);
      if (classes.length) selector += '.' + classes.join('.');
    }
    const role = roleOf(el);
    const out = { ref: refFor(el), selector, role };
    const name = clip(accessibleName(el, 0, role), 60);
    if (name) out.name = name;
    const text = clip(el.innerText !== undefined && el.innerText !== null ? el.innerText || el.textContent || '' : el.textContent || '', 60);
    if (text && text !== name) out.text = text;
    return out;
  }

  // ------------------------------------------------------------ snapshot tree

  const SNAPSHOT_SKIP = new Set(['script', 'style', 'noscript', 'template', 'link', 'meta', 'head', 'title', 'base', 'datalist']);
  const RICH_CONTENT = 'a, button, input, select, textarea, [role], [tabindex]';

  function childNodesOf(el) {
    const out = [];
    // Sibling links, not the live child list's iterator, which costs more a node.
    const push = (parent) => {
      for (let node = parent.firstChild; node !== null; node = node.nextSibling) {
        if (node.nodeType === 1 && typeof node.assignedNodes === 'function' && tagOf(node) === 'slot') {
          const assigned = node.assignedNodes({ flatten: true });
          if (assigned.length) {
            for (let i = 0; i < assigned.length; i += 1) out.push(assigned[i]);
          } else {
            push(node);
          }
          continue;
        }
        out.push(node);
      }
    };
    push(el.shadowRoot || el);
    return out;
  }

  function makeBuilder(opts) {
    const budget = { max: opts.maxNodes, taken: 0, truncated: false, refs: 0 };
    const take = () => {
      if (budget.taken >= budget.max) {
        budget.truncated = true;
        return false;
      }
      budget.taken += 1;
      return true;
    };

    // Elements that only pass their content through (most wrappers) are
    // walked with a stack of their own, so a deeply nested page does not
    // exhaust the script's call stack.
    function children(el, mode) {
      const out = [];
      const frames = [{ nodes: childNodesOf(el), at: 0, run: null, mode }];
      const flush = (frame) => {
        if (frame.run === null) return;
        const text = collapse(frame.run);
        frame.run = null;
        if (!text || frame.mode === 'no-text') return;
        if (take()) out.push({ role: 'text', name: clip(text, opts.maxText) });
      };
      while (frames.length) {
        const frame = frames[frames.length - 1];
        if (frame.at >= frame.nodes.length) {
          flush(frame);
          frames.pop();
          continue;
        }
        const node = frame.nodes[frame.at++];
        if (node.nodeType === 3) {
          frame.run = frame.run === null ? node.nodeValue : frame.run + node.nodeValue;
          continue;
        }
        if (!isElement(node)) continue;
        flush(frame);
        if (budget.truncated) {
          frame.at = frame.nodes.length;
          continue;
        }
        const role = snapshotRole(node);
        if (role === null) continue;
        // Worked out once: both read styles, and visit needs them again.
        const isInteractive = interactive(node, role);
        if (passesThrough(node, role, isInteractive)) {
          frames.push({ nodes: childNodesOf(node), at: 0, run: null, mode: undefined });
          continue;
        }
        for (const n of visit(node, role, isInteractive)) out.push(n);
      }
      return out;
    }

    // The element's role when it shows in a snapshot; null when it does not.
    function snapshotRole(el) {
      const tag = tagOf(el);
      if (SNAPSHOT_SKIP.has(tag)) return null;
      if (el.getAttribute('aria-hidden') === 'true') return null;
      if (el.hidden && tag !== 'details') return null;
      let shown;
      if (tag === 'input' && (inputType(el) === 'checkbox' || inputType(el) === 'radio')) {
        const s = style(el);
        shown = !s || (s.display !== 'none' && s.visibility !== 'hidden');
      } else {
        shown = rendered(el) || isContents(el);
      }
      if (!shown) return null;
      const role = roleOf(el);
      if (tag === 'input' && role === 'none') return null;
      return role;
    }

    const keptNode = (role, isInteractive) =>
      isInteractive || KEPT_ROLES.has(role) || LANDMARKS.has(role) || CONTAINERS.has(role);
    const passesThrough = (el, role, isInteractive) =>
      tagOf(el) !== 'select' && tagOf(el) !== 'label' && !keptNode(role, isInteractive);

    // `knownRole` and `knownInteractive`: the caller's reading of the element, when it has one.
    function visit(el, knownRole, knownInteractive) {
      const tag = tagOf(el);
      const role = knownRole !== undefined ? knownRole : snapshotRole(el);
      if (role === null) return [];

      if (tag === 'select') {
        if (!take()) return [];
        const node = { role, name: collapse(accessibleName(el, 0, role)), ref: refFor(el) };
        budget.refs += 1;
        const value = currentValue(el);
        if (value) node.value = value;
        node.states = statesOf(el, role);
        const options = Array.from(el.options);
        node.options = options.slice(0, 50).map((o) => {
          const item = { label: o.label || o.text, value: o.value };
          if (o.selected) item.selected = true;
          if (o.disabled) item.disabled = true;
          return item;
        });
        if (options.length > 50) node.optionsTruncated = options.length - 50;
        return [node];
      }

      if (tag === 'label') {
        const kids = children(el);
        if (!el.control) return kids;
        return kids.filter((n) => n.role !== 'text' && n.role !== 'generic');
      }

      const isInteractive = knownInteractive !== undefined ? knownInteractive : interactive(el, role);
      if (!keptNode(role, isInteractive)) return children(el);
      if (!take()) return [];

      const node = { role };
      const name = accessibleName(el, 0, role);
      if (name) node.name = clip(name, opts.maxText);
      if (isInteractive || role === 'heading') {
        node.ref = refFor(el);
        budget.refs += 1;
      }
      if (role === 'heading') node.level = headingLevel(el);
      const value = currentValue(el);
      if (value) node.value = clip(value, opts.maxText);
      if (role === 'link') {
        const url = resolveUrl(el, 'href');
        if (url !== undefined) node.url = url;
      } else if (tag === 'img') {
        const url = resolveUrl(el, 'src');
        if (url !== undefined && !url.startsWith('data:')) node.url = url;
      }
      if ((isInteractive || role === 'heading') && offscreen(el)) node.offscreen = true;
      const states = statesOf(el, role);

      let kids;
      if (tag === 'iframe' || tag === 'frame') {
        const src = resolveUrl(el, 'src');
        node.url = src !== undefined ? src : el.src || '';
        let doc = null;
        try { doc = el.contentDocument; } catch (e) { doc = null; }
        if (!doc) {
          node.frame = 'cross-origin';
          kids = [];
        } else {
          node.frame = 'same-origin';
          kids = doc.body ? children(doc.body) : [];
        }
      } else if (role === 'paragraph' || role === 'code') {
        if (!node.name) {
          const t = textFromContent(el, 0);
          if (t) node.name = clip(t, opts.maxText);
        }
        kids = el.querySelector(RICH_CONTENT) ? children(el, 'no-text') : [];
      } else if (NAME_FROM_CONTENT.has(role) && !['listitem', 'cell', 'columnheader', 'rowheader'].includes(role) &&
                 !isTextField(el)) {
        kids = children(el, 'no-text').filter((n) => n.ref || (n.children && n.children.length));
      } else {
        kids = children(el);
      }
      if (Object.keys(states).length) node.states = states;
      if (kids.length) node.children = kids;
      if (CONTAINERS.has(role) && !isInteractive && !node.name && !kids.length) {
        budget.taken -= 1;
        return [];
      }
      return [node];
    }

    function offscreen(el) {
      return !inViewport(topRect(el));
    }

    return { budget, children, visit };
  }

  function orderNode(node) {
    const out = { role: node.role };
    for (const key of ['name', 'ref', 'level', 'value', 'url', 'offscreen', 'frame', 'states', 'options', 'optionsTruncated']) {
      if (node[key] !== undefined) out[key] = node[key];
    }
    if (node.children) out.children = node.children.map(orderNode);
    return out;
  }

  function lineOf(node) {
    if (node.role === 'text') return 'text: ' + JSON.stringify(node.name);
    let line = node.role;
    if (node.name) line += ' ' + JSON.stringify(node.name);
    if (node.ref) line += ' [ref=' + node.ref + ']';
    if (node.level !== undefined) line += ' [level=' + node.level + ']';
    const s = node.states || {};
    if (s.checked === 'mixed') line += ' [checked=mixed]';
    else if (s.checked === true) line += ' [checked]';
    else if (s.checked === false) line += ' [unchecked]';
    if (s.selected) line += ' [selected]';
    if (s.expanded === true) line += ' [expanded]';
    else if (s.expanded === false) line += ' [collapsed]';
    if (s.pressed) line += ' [pressed]';
    if (s.disabled) line += ' [disabled]';
    if (s.required) line += ' [required]';
    if (s.readonly) line += ' [readonly]';
    if (s.invalid) line += ' [invalid]';
    if (s.focused) line += ' [focused]';
    if (node.offscreen) line += ' [offscreen]';
    if (node.frame === 'cross-origin') line += ' [cross-origin: contents unavailable]';
    if (node.url !== undefined) line += ' [url=' + node.url + ']';
    if (node.value) line += ': ' + JSON.stringify(node.value);
    return line;
  }

  function renderLines(nodes, maxChars, nodesTruncated) {
    const lines = [];
    let used = 0;
    let stopped = false;
    const add = (text, depth) => {
      if (stopped) return false;
      const line = '  '.repeat(depth) + '- ' + text;
      const cost = charCount(line) + 1;
      if (used + cost > maxChars) {
        stopped = true;
        return false;
      }
      used += cost;
      lines.push(line);
      return true;
    };
    const walk = (node, depth) => {
      if (!add(lineOf(node), depth)) return;
      if (node.options) {
        for (const o of node.options) {
          let t = 'option ' + JSON.stringify(o.label);
          if (o.selected) t += ' [selected]';
          if (o.disabled) t += ' [disabled]';
          if (!add(t, depth + 1)) return;
        }
      }
      for (const child of node.children || []) {
        walk(child, depth + 1);
        if (stopped) return;
      }
    };
    for (const node of nodes) {
      walk(node, 0);
      if (stopped) break;
    }
    if (stopped || nodesTruncated) {
      lines.push('- \u2026 [truncated: snapshot exceeded ' + (stopped ? 'max_chars' : 'max_nodes') +
        '; pass root to snapshot a subtree]');
    }
    return { lines, stopped };
  }

  function lineDiff(before, after) {
    const removed = [];
    const added = [];
    const n = before.length;
    const m = after.length;
    if (n * m > 4000000) {
      const oldSet = new Set(before);
      const newSet = new Set(after);
      for (const l of before) if (!newSet.has(l)) removed.push(l);
      for (const l of after) if (!oldSet.has(l)) added.push(l);
    } else {
      // lcs[i * (m + 1) + j]: the common subsequence length of before[i..] and after[j..].
      const width = m + 1;
      const lcs = new Uint32Array((n + 1) * width);
      for (let i = n - 1; i >= 0; i -= 1) {
        for (let j = m - 1; j >= 0; j -= 1) {
          lcs[i * width + j] = before[i] === after[j]
            ? lcs[(i + 1) * width + j + 1] + 1
            : Math.max(lcs[(i + 1) * width + j], lcs[i * width + j + 1]);
        }
      }
      let i = 0;
      let j = 0;
      while (i < n || j < m) {
        if (i < n && j < m && before[i] === after[j]) {
          i += 1;
          j += 1;
        } else if (j >= m || (i < n && lcs[(i + 1) * width + j] >= lcs[i * width + j + 1])) {
          removed.push(before[i]);
          i += 1;
        } else {
          added.push(after[j]);
          j += 1;
        }
      }
    }
    const text = removed.map((l) => '- ' + l.trimStart()).concat(added.map((l) => '+ ' + l.trimStart())).join('\n');
    return { unchanged: removed.length === 0 && added.length === 0, added: added.length, removed: removed.length, text };
  }

  function viewportInfo(withScroll) {
    const v = { width: window.innerWidth, height: window.innerHeight };
    if (withScroll) {
      v.scroll_x = window.scrollX;
      v.scroll_y = window.scrollY;
    }
    v.device_pixel_ratio = window.devicePixelRatio || 1;
    return v;
  }

  function snapshot(args) {
    const pageRoot = document.body || document.documentElement;
    const root = args.root !== undefined && args.root !== null ? resolve(args.root) : pageRoot;
    const whole = root === document.body || root === document.documentElement;
    const opts = {
      maxNodes: positive(args.max_nodes, 2000),
      maxChars: positive(args.max_chars, 40000),
      maxText: positive(args.max_text, 160),
    };
    const format = args.format === 'json' || args.format === 'both' ? args.format : 'text';
    const builder = makeBuilder(opts);
    let nodes;
    styleCache = new Map();
    try {
      nodes = whole ? builder.children(root) : builder.visit(root);
    } finally {
      styleCache = null;
    }
    const rendering = renderLines(nodes, opts.maxChars, builder.budget.truncated);
    const scope = args.root !== undefined && args.root !== null ? 'root:' + JSON.stringify(args.root) : 'page';
    const out = {
      url: location.href,
      title: document.title,
      truncated: rendering.stopped || builder.budget.truncated,
      node_count: builder.budget.taken,
      ref_count: builder.budget.refs,
      viewport: viewportInfo(true),
    };
    const previous = lastSnapshot && lastSnapshot.scope === scope ? lastSnapshot.lines : null;
    lastSnapshot = { scope, lines: rendering.lines };
    if (args.since === 'last') {
      if (!previous) {
        out.diff = null;
        out.diff_reason = 'no_previous_snapshot';
      } else {
        out.diff = lineDiff(previous, rendering.lines);
        if (args.full !== true) return out;
      }
    }
    if (format === 'text' || format === 'both') out.text = rendering.lines.join('\n');
    if (format === 'json' || format === 'both') out.nodes = nodes.map(orderNode);
    return out;
  }

  // ------------------------------------------------------------ readable text

  const TEXT_SKIP = new Set(['script', 'style', 'noscript', 'template', 'svg', 'canvas', 'iframe', 'head', 'select', 'button',
    'input', 'textarea', 'form']);
  const CHROME_ROLES = new Set(['navigation', 'banner', 'contentinfo', 'complementary']);
  const BLOCK_DISPLAYS = new Set(['block', 'flex', 'grid', 'list-item', 'table']);
  const escapeMd = (s) => s.replace(/[\\`*_[\]]/g, (c) => '\\' + c);

  function readable(args) {
    let root;
    const hasTarget = args.target !== undefined && args.target !== null;
    if (hasTarget) root = resolve(args.target);
    else if (args.all === true) root = document.body || document.documentElement;
    else {
      const main = document.querySelector('main, [role=main]');
      if (main && rendered(main)) root = main;
      else {
        const articles = Array.from(document.querySelectorAll('article')).filter(rendered);
        root = articles.length === 1 ? articles[0] : document.body || document.documentElement;
      }
    }
    const skipChrome = !hasTarget && args.all !== true && (root === document.body || root === document.documentElement);
    const maxChars = positive(args.max_chars, 20000);

    const blocks = [];
    let inline = '';
    const endInline = () => {
      const text = inline.replace(/[ \t]+/g, ' ').replace(/ *\n */g, '\n').trim();
      if (text) blocks.push(text);
      inline = '';
    };
    // What is shown: slotted content, a slot's fallback only when nothing is slotted.
    const kidsOf = childNodesOf;
    const hidden = (el) => !rendered(el) || el.getAttribute('aria-hidden') === 'true';

    function inlineText(el, keepButtons) {
      let out = '';
      for (const node of kidsOf(el)) {
        if (node.nodeType === 3) {
          out += escapeMd(node.nodeValue.replace(/\s+/g, ' '));
          continue;
        }
        if (!isElement(node)) continue;
        out += inlineOf(node, keepButtons);
      }
      return out;
    }

    function inlineOf(el, keepButtons) {
      const tag = tagOf(el);
      if (TEXT_SKIP.has(tag) && !(tag === 'button')) return '';
      if (!rendered(el)) return '';
      switch (tag) {
        case 'br': return '\n';
        case 'img': {
          const alt = el.getAttribute('alt');
          return alt ? '![' + escapeMd(alt) + ']' : '';
        }
        case 'code': return '`' + (el.textContent || '') + '`';
        case 'a': {
          if (!el.hasAttribute('href')) return inlineText(el, keepButtons);
          const label = inlineText(el, keepButtons).trim();
          return label ? '[' + label + '](' + resolveUrl(el, 'href') + ')' : '';
        }
        case 'strong': case 'b': {
          const t = inlineText(el, keepButtons).trim();
          return t ? '**' + t + '**' : '';
        }
        case 'em': case 'i': {
          const t = inlineText(el, keepButtons).trim();
          return t ? '_' + t + '_' : '';
        }
        default: return inlineText(el, keepButtons);
      }
    }

    function listLines(list, depth, lines) {
      const ordered = tagOf(list) === 'ol';
      let number = 0;
      for (const item of list.children) {
        if (tagOf(item) !== 'li' || !rendered(item)) continue;
        number += 1;
        let own = '';
        for (const node of item.childNodes) {
          if (node.nodeType === 3) own += escapeMd(node.nodeValue);
          else if (isElement(node) && !['ul', 'ol'].includes(tagOf(node))) own += inlineOf(node, false);
        }
        lines.push('  '.repeat(depth) + (ordered ? number + '. ' : '- ') + collapse(own));
        for (const nested of item.children) {
          if (['ul', 'ol'].includes(tagOf(nested)) && rendered(nested)) listLines(nested, depth + 1, lines);
        }
      }
      return lines;
    }

    function tableText(table) {
      const rows = Array.from(table.querySelectorAll('tr')).filter((tr) => tr.closest('table') === table);
      const cells = rows.map((tr) => Array.from(tr.children)
        .filter((c) => ['th', 'td'].includes(tagOf(c)))
        .map((c) => inlineText(c, false).replace(/\n/g, ' ').replace(/\|/g, '\\|').trim()));
      const width = Math.max(0, ...cells.map((r) => r.length));
      if (!rows.length || width === 0) return '';
      const padded = cells.map((r) => r.concat(Array(width - r.length).fill('')));
      const row = (r) => '| ' + r.join(' | ') + ' |';
      const out = [row(padded[0]), '|' + Array(width).fill(' --- ').join('|') + '|'];
      for (const r of padded.slice(1)) out.push(row(r));
      return out.join('\n');
    }

    // Plain blocks nest with a stack of their own, not the script's call stack.
    function walk(el) {
      const frames = [{ nodes: kidsOf(el), at: 0 }];
      while (frames.length) {
        const frame = frames[frames.length - 1];
        if (frame.at >= frame.nodes.length) {
          frames.pop();
          if (frames.length) endInline();
          continue;
        }
        const node = frame.nodes[frame.at++];
        if (node.nodeType === 3) {
          inline += escapeMd(node.nodeValue);
          continue;
        }
        if (!isElement(node)) continue;
        if (block(node) === DESCEND) {
          endInline();
          frames.push({ nodes: kidsOf(node), at: 0 });
        }
      }
    }

    // Writes the element's block, or answers DESCEND for a plain block whose
    // content the caller walks.
    const DESCEND = {};
    function block(el) {
      const tag = tagOf(el);
      if (TEXT_SKIP.has(tag) || hidden(el)) return;
      const role = roleOf(el);
      if (skipChrome && CHROME_ROLES.has(role)) return;
      if (/^h[1-6]$/.test(tag) || role === 'heading') {
        endInline();
        const text = collapse(inlineText(el, true));
        if (text) blocks.push('#'.repeat(headingLevel(el)) + ' ' + text);
        return;
      }
      if (tag === 'ul' || tag === 'ol') {
        endInline();
        const text = listLines(el, 0, []).join('\n');
        if (text.trim()) blocks.push(text);
        return;
      }
      if (tag === 'table') {
        endInline();
        const text = tableText(el);
        if (text) blocks.push(text);
        return;
      }
      if (tag === 'pre') {
        endInline();
        blocks.push('```\n' + (el.textContent || '').replace(/\n$/, '') + '\n```');
        return;
      }
      if (tag === 'blockquote') {
        endInline();
        const text = inlineText(el, true).trim();
        if (text) blocks.push(text.split('\n').map((l) => '> ' + l).join('\n'));
        return;
      }
      if (tag === 'hr') {
        endInline();
        blocks.push('---');
        return;
      }
      const s = style(el);
      if ((s && BLOCK_DISPLAYS.has(s.display)) || ['p', 'div', 'section', 'article'].includes(tag)) return DESCEND;
      inline += inlineOf(el, true);
    }

    if (root === document.body || root === document.documentElement || block(root) === DESCEND) {
      endInline();
      walk(root);
    }
    endInline();
    let markdown = blocks.join('\n\n').replace(/\n{3,}/g, '\n\n');
    const total = charCount(markdown);
    let truncated = false;
    if (total > maxChars) {
      markdown = cut(markdown, maxChars) + '\n\n\u2026 [truncated: ' + (total - maxChars) + ' more characters]';
      truncated = true;
    }
    return { url: location.href, title: document.title, markdown, truncated, total_chars: total };
  }

  // ------------------------------------------------------------ events

  function pointerInit(el, point, extra) {
    return Object.assign({
      bubbles: true, cancelable: true, composed: true, view: winOf(el),
      clientX: point ? point.x : 0, clientY: point ? point.y : 0, button: 0, buttons: 1,
    }, extra || {});
  }

  function fire(el, type, point, extra) {
    try {
      const win = winOf(el);
      const init = pointerInit(el, point, extra);
      let event;
      if (type.startsWith('pointer') && typeof win.PointerEvent === 'function') {
        event = new win.PointerEvent(type, Object.assign({ pointerId: 1, isPrimary: true, pointerType: 'mouse' }, init));
      } else {
        event = new win.MouseEvent(type, init);
      }
      return el.dispatchEvent(event);
    } catch (e) {
      return true;
    }
  }

  function focusQuietly(el) {
    try {
      el.focus({ preventScroll: true });
    } catch (e) {
      try { el.focus(); } catch (e2) { /* ignored */ }
    }
  }

  function fireInput(el, data, inputType) {
    try {
      const win = winOf(el);
      let event;
      try {
        event = new win.InputEvent('input', { bubbles: true, composed: true, data: data === undefined ? null : data,
          inputType: inputType || 'insertText' });
      } catch (e) {
        event = new win.Event('input', { bubbles: true, composed: true });
      }
      el.dispatchEvent(event);
    } catch (e) { /* ignored */ }
  }

  function fireChange(el) {
    try { el.dispatchEvent(new (winOf(el).Event)('change', { bubbles: true })); } catch (e) { /* ignored */ }
  }

  function setValueNatively(el, value) {
    const win = winOf(el);
    const tag = tagOf(el);
    const proto = tag === 'textarea' ? win.HTMLTextAreaElement : tag === 'select' ? win.HTMLSelectElement : win.HTMLInputElement;
    const descriptor = proto && Object.getOwnPropertyDescriptor(proto.prototype, 'value');
    if (descriptor && descriptor.set) descriptor.set.call(el, value);
    else el.value = value;
  }

  function execCommand(el, command, value) {
    try {
      return el.ownerDocument.execCommand(command, false, value);
    } catch (e) {
      return false;
    }
  }

  function selectContents(el) {
    try {
      const doc = el.ownerDocument;
      const range = doc.createRange();
      range.selectNodeContents(el);
      const sel = doc.getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
    } catch (e) { /* ignored */ }
  }

  // ------------------------------------------------------------ actionability

  function deepHit(doc, point) {
    let hit = doc.elementFromPoint(point.x, point.y);
    while (hit && hit.shadowRoot) {
      const inner = hit.shadowRoot.elementFromPoint(point.x, point.y);
      if (!inner || inner === hit) break;
      hit = inner;
    }
    return hit;
  }

  function composedContains(ancestor, node) {
    for (let n = node; n; ) {
      if (n === ancestor) return true;
      if (n.assignedSlot && ancestor.contains(n.assignedSlot)) return true;
      if (n.parentNode) n = n.parentNode;
      else if (n.host) n = n.host;
      else break;
      if (n.nodeType === 11 && n.host) n = n.host;
    }
    return false;
  }

  function coveringElement(el, point) {
    const levels = (frameChain(el) || []).concat([el]);
    let doc = document;
    let p = { x: point.x, y: point.y };
    for (const expected of levels) {
      const hit = deepHit(doc, p);
      if (!hit) return null;
      if (!composedContains(expected, hit)) return hit;
      if (expected === el) return null;
      const o = contentOffset(expected);
      p = { x: p.x - o.x, y: p.y - o.y };
      let inner = null;
      try { inner = expected.contentDocument; } catch (e) { inner = null; }
      if (!inner) return null;
      doc = inner;
    }
    return null;
  }

  const fullyInside = (r) => r.x >= 0 && r.y >= 0 && r.x + r.width <= window.innerWidth && r.y + r.height <= window.innerHeight;

  function scrollIntoViewIfNeeded(el) {
    for (const item of (frameChain(el) || []).concat([el])) {
      if (fullyInside(topRect(item))) continue;
      try {
        item.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
      } catch (e) {
        try { item.scrollIntoView(); } catch (e2) { /* ignored */ }
      }
    }
  }

  const clampPoint = (r) => ({
    x: Math.min(Math.max(r.x + r.width / 2, 0), window.innerWidth - 1),
    y: Math.min(Math.max(r.y + r.height / 2, 0), window.innerHeight - 1),
  });

  function probe(args) {
    const el = resolve(args.target);
    const ref = refFor(el);
    const target = describe(el);
    const action = typeof args.action === 'string' ? args.action : 'click';
    if (!rendered(el) || !visible(el)) failWith('not_visible', 'element is not visible', { target });
    if (action !== 'scroll_to' && action !== 'hover' && isDisabled(el)) failWith('disabled', 'element is disabled', { target });
    if ((action === 'fill' || action === 'type') && !isEditable(el)) {
      failWith('not_editable', tagOf(el) === 'select' ? 'use select_option for a <select>' : 'element is not editable', { target });
    }
    if (args.scroll !== false) scrollIntoViewIfNeeded(el);
    const rect = topRect(el);
    if (!(rect.width > 0) || !(rect.height > 0)) failWith('not_visible', 'element has no size', { target });
    const point = clampPoint(rect);
    if (!inViewport(rect)) failWith('not_visible', 'element is outside the viewport after scrolling', { target, rect });
    if (['click', 'hover', 'check', 'drag'].includes(action)) {
      const cover = coveringElement(el, point);
      if (cover) failWith('covered', 'another element would receive the click', { target, covered_by: describe(cover), point });
    }
    let draggable = false;
    for (let n = el; n && isElement(n); n = n.parentElement) if (n.draggable === true) { draggable = true; break; }
    return { ref, rect, point, target, draggable };
  }

  // ------------------------------------------------------------ synthesized input

  const centre = (r) => ({ x: r.x + r.width / 2, y: r.y + r.height / 2 });

  function click(args) {
    const el = resolve(args.target);
    const topPoint = args.point && typeof args.point.x === 'number' && typeof args.point.y === 'number' ? args.point : centre(topRect(el));
    const point = localPoint(el, topPoint);
    const button = args.button === 'right' ? 2 : args.button === 'middle' ? 1 : 0;
    const mask = button === 2 ? 2 : button === 1 ? 4 : 1;
    const count = positive(args.click_count, 1);
    const hit = deepHit(el.ownerDocument, point);
    const dest = hit && composedContains(el, hit) ? hit : el;
    const base = { button, buttons: mask };
    for (const type of ['pointerover', 'mouseover', 'pointermove', 'mousemove']) fire(dest, type, point);
    for (let i = 1; i <= count; i += 1) {
      fire(dest, 'pointerdown', point, Object.assign({ detail: i }, base));
      fire(dest, 'mousedown', point, Object.assign({ detail: i }, base));
      if (i === 1) {
        let focusTarget = el;
        for (let n = el; n && isElement(n); n = n.parentElement) {
          if (n.hasAttribute('tabindex') && n.tabIndex >= 0) { focusTarget = n; break; }
        }
        focusQuietly(focusTarget);
      }
      const up = { detail: i, button, buttons: 0 };
      fire(dest, 'pointerup', point, up);
      fire(dest, 'mouseup', point, up);
      if (button === 2) fire(dest, 'contextmenu', point, up);
      else if (button === 0) {
        if (i === 1) {
          if (dest === el) {
            try { el.click(); } catch (e) { /* ignored */ }
          } else fire(dest, 'click', point, up);
        }
        if (i === 2) fire(dest, 'dblclick', point, up);
      } else fire(dest, 'auxclick', point, up);
    }
    return { trusted: false };
  }

  function hover(args) {
    const el = resolve(args.target);
    const topPoint = args.point && typeof args.point.x === 'number' ? args.point : centre(topRect(el));
    const point = localPoint(el, topPoint);
    for (const type of ['pointerover', 'pointerenter', 'mouseover', 'mouseenter', 'pointermove', 'mousemove']) {
      const extra = { buttons: 0 };
      if (type.endsWith('enter')) extra.bubbles = false;
      fire(el, type, point, extra);
    }
    return { trusted: false };
  }

  function drag(args) {
    const source = resolve(args.target);
    const dest = resolve(args.to);
    const a = localPoint(source, centre(topRect(source)));
    const b = localPoint(dest, centre(topRect(dest)));
    fire(source, 'pointerdown', a);
    fire(source, 'mousedown', a);
    let draggable = false;
    for (let n = source; n && isElement(n); n = n.parentElement) if (n.draggable === true) { draggable = true; break; }
    const win = winOf(source);
    if (draggable && typeof win.DragEvent === 'function') {
      let transfer = null;
      try { transfer = new win.DataTransfer(); } catch (e) { transfer = null; }
      const dragFire = (el, type, p) => {
        try {
          el.dispatchEvent(new win.DragEvent(type, Object.assign(pointerInit(el, p), { dataTransfer: transfer })));
        } catch (e) { /* ignored */ }
      };
      dragFire(source, 'dragstart', a);
      dragFire(dest, 'dragenter', b);
      dragFire(dest, 'dragover', b);
      dragFire(dest, 'drop', b);
      dragFire(source, 'dragend', b);
      return { trusted: false, html5: true };
    }
    for (let i = 1; i <= 5; i += 1) {
      const p = { x: a.x + ((b.x - a.x) * i) / 5, y: a.y + ((b.y - a.y) * i) / 5 };
      const hit = deepHit(source.ownerDocument, p) || dest;
      fire(hit, 'pointermove', p);
      fire(hit, 'mousemove', p);
    }
    fire(dest, 'pointerup', b, { buttons: 0 });
    fire(dest, 'mouseup', b, { buttons: 0 });
    return { trusted: false, html5: false };
  }

  const HINTS = { date: 'YYYY-MM-DD', time: 'HH:MM', 'datetime-local': 'YYYY-MM-DDTHH:MM', month: 'YYYY-MM', week: 'YYYY-Www', color: '#rrggbb' };

  function notEditable(el) {
    failWith('not_editable', tagOf(el) === 'select' ? 'use select_option for a <select>' : 'element is not editable', { target: describe(el) });
  }

  function fill(args) {
    const el = resolve(args.target);
    if (!isEditable(el)) notEditable(el);
    const value = args.value === undefined || args.value === null ? '' : String(args.value);
    focusQuietly(el);
    if (contentEditable(el) && !isTextField(el) && !isValueField(el)) {
      selectContents(el);
      const done = value === '' ? execCommand(el, 'delete') : execCommand(el, 'insertText', value);
      if (!done || collapse(el.innerText || '') !== collapse(value)) {
        el.textContent = value;
        fireInput(el, value, 'insertText');
        fireChange(el);
      }
      return { value: el.innerText };
    }
    if (isValueField(el)) {
      setValueNatively(el, value);
      if (value !== '' && el.value !== value) {
        const type = inputType(el);
        const extra = { target: describe(el) };
        if (HINTS[type]) extra.hint = HINTS[type];
        failWith('usage', 'value ' + JSON.stringify(value) + ' is not valid for <input type=' + type + '>', extra);
      }
      fireInput(el, value, 'insertReplacementText');
      fireChange(el);
      return { value: el.value };
    }
    try { el.select(); } catch (e) { /* not selectable */ }
    setValueNatively(el, value);
    fireInput(el, value, 'insertReplacementText');
    fireChange(el);
    return inputType(el) === 'password' && tagOf(el) === 'input' ? {} : { value: el.value };
  }

  function focusForTyping(args) {
    const el = resolve(args.target);
    if (!isEditable(el)) failWith('not_editable', 'element is not editable', { target: describe(el) });
    focusQuietly(el);
    if (args.clear) {
      if (isTextField(el)) {
        setValueNatively(el, '');
        fireInput(el, null, 'deleteContentBackward');
        fireChange(el);
      } else if (contentEditable(el)) {
        selectContents(el);
        try {
          el.ownerDocument.execCommand('delete', false);
        } catch (e) {
          el.textContent = '';
        }
      }
    }
    try {
      if (isTextField(el)) {
        const end = (el.value || '').length;
        el.setSelectionRange(end, end);
      } else if (contentEditable(el)) {
        const doc = el.ownerDocument;
        const range = doc.createRange();
        range.selectNodeContents(el);
        range.collapse(false);
        const sel = doc.getSelection();
        sel.removeAllRanges();
        sel.addRange(range);
      }
    } catch (e) { /* ignored */ }
    const active = el.ownerDocument.activeElement;
    return { focused: active === el || (!!active && el.contains(active)) };
  }

  function focusedElement() {
    let el = document.activeElement;
    for (;;) {
      if (!el) return null;
      if (el.shadowRoot && el.shadowRoot.activeElement) {
        el = el.shadowRoot.activeElement;
        continue;
      }
      const tag = tagOf(el);
      if (tag === 'iframe' || tag === 'frame') {
        let doc = null;
        try { doc = el.contentDocument; } catch (e) { doc = null; }
        if (!doc || !doc.activeElement) return el;
        el = doc.activeElement;
        continue;
      }
      return el;
    }
  }

  function compositionEvent(el, type, data) {
    try {
      el.dispatchEvent(new (winOf(el).CompositionEvent)(type, { bubbles: true, cancelable: true, composed: true, data }));
    } catch (e) { /* ignored */ }
  }

  function composition(args) {
    const el = focusedElement();
    if (!el) failWith('not_found', 'no focused element');
    const text = args.text === undefined || args.text === null ? '' : String(args.text);
    if (args.phase === 'start') {
      compositionEvent(el, 'compositionstart', '');
      compositionEvent(el, 'compositionupdate', text);
    } else {
      compositionEvent(el, 'compositionend', text);
    }
    return {};
  }

  function keyEvent(el, type, key, composed) {
    try {
      return el.dispatchEvent(new (winOf(el).KeyboardEvent)(type, { key, bubbles: true, cancelable: true, composed: true, isComposing: composed }));
    } catch (e) {
      return true;
    }
  }

  function type(args) {
    focusForTyping({ target: args.target, clear: args.clear });
    const el = resolve(args.target);
    const text = args.text === undefined || args.text === null ? '' : String(args.text);
    const composed = /[^\x00-\x7f]/.test(text);
    if (composed) composition({ phase: 'start', text });
    let fellBack = false;
    const textField = isTextField(el);
    for (const ch of text) {
      const key = ch === '\n' ? 'Enter' : ch;
      if (keyEvent(el, 'keydown', key, composed)) {
        let inserted;
        if (ch === '\n' && tagOf(el) === 'input') inserted = true;
        else inserted = ch === '\n' ? execCommand(el, 'insertParagraph') : execCommand(el, 'insertText', ch);
        if (!inserted) {
          if (textField) {
            const value = el.value || '';
            const start = typeof el.selectionStart === 'number' ? el.selectionStart : value.length;
            const end = typeof el.selectionEnd === 'number' ? el.selectionEnd : value.length;
            setValueNatively(el, value.slice(0, start) + ch + value.slice(end));
            try { el.setSelectionRange(start + ch.length, start + ch.length); } catch (e) { /* ignored */ }
            fireInput(el, ch, composed ? 'insertCompositionText' : 'insertText');
            fellBack = true;
          } else {
            execCommand(el, 'insertText', ch);
          }
        }
      }
      keyEvent(el, 'keyup', key, composed);
    }
    if (fellBack && textField) fireChange(el);
    if (composed) composition({ phase: 'end', text });
    const out = { trusted: false };
    if (textField && !(tagOf(el) === 'input' && inputType(el) === 'password')) out.value = el.value;
    return out;
  }

  function selectOption(args) {
    const el = resolve(args.target);
    if (tagOf(el) !== 'select') failWith('unsupported', 'select_option needs a <select>; for a custom listbox click the option ref');
    if (isDisabled(el)) failWith('disabled', 'element is disabled');
    const wanted = args.options;
    if (!Array.isArray(wanted) || wanted.length === 0) failWith('usage', 'pass at least one option');
    if (wanted.length > 1 && !el.multiple) failWith('usage', 'this <select> is not multiple; pass one option');
    const options = Array.from(el.options);
    const labelOf = (o) => collapse(o.label || o.text);
    const matched = new Set();
    for (const item of wanted) {
      let found;
      if (typeof item === 'string') {
        const c = collapse(item);
        found = options.find((o) => o.value === item) || options.find((o) => labelOf(o) === c) ||
          options.find((o) => labelOf(o).toLowerCase() === c.toLowerCase());
      } else if (item && typeof item === 'object') {
        if (item.value !== undefined) found = options.find((o) => o.value === String(item.value));
        else if (item.label !== undefined) {
          const l = String(item.label);
          found = options.find((o) => (o.label || o.text) === l) ||
            options.find((o) => (o.label || o.text).toLowerCase() === l.toLowerCase());
        } else if (Number.isInteger(item.index)) found = options[item.index];
      }
      if (!found) {
        failWith('not_found', 'no option matches ' + JSON.stringify(item), {
          target: describe(el),
          available: options.slice(0, 50).map((o) => ({ label: o.label || o.text, value: o.value })),
        });
      }
      if (found.disabled) failWith('disabled', 'option is disabled: ' + (found.label || found.text));
      matched.add(found);
    }
    focusQuietly(el);
    for (const o of options) o.selected = matched.has(o);
    try { el.dispatchEvent(new (winOf(el).Event)('input', { bubbles: true, composed: true })); } catch (e) { /* ignored */ }
    fireChange(el);
    return { selected: options.filter((o) => o.selected).map((o) => ({ label: o.label || o.text, value: o.value, index: o.index })) };
  }

  const checkable = (el) => {
    if (tagOf(el) === 'input' && ['checkbox', 'radio'].includes(inputType(el))) return true;
    return CHECKABLE_ROLES.has(roleOf(el));
  };

  function checkTarget(args) {
    let el = resolve(args.target);
    if (!checkable(el) && tagOf(el) === 'label' && el.control) el = el.control;
    if (!checkable(el)) failWith('unsupported', 'element is not a checkbox, radio, or switch');
    const role = roleOf(el);
    const state = checkedState(el, role);
    const radio = (tagOf(el) === 'input' && inputType(el) === 'radio') || role === 'radio' || role === 'menuitemradio';
    return { ref: refFor(el), checked: state === true, mixed: state === 'mixed', radio };
  }

  function labelFor(args) {
    const el = resolve(args.target);
    const labels = Array.from(el.labels || []);
    const enclosing = el.parentElement ? el.parentElement.closest('label') : null;
    if (enclosing && !labels.includes(enclosing)) labels.push(enclosing);
    const shown = labels.find(visible);
    if (!shown) failWith('not_visible', 'the control and its labels are hidden');
    return { label: refFor(shown) };
  }

  function setFiles(args) {
    const el = resolve(args.target);
    if (tagOf(el) !== 'input' || inputType(el) !== 'file') failWith('unsupported', 'set_input_files needs an <input type=file>');
    if (isDisabled(el)) failWith('disabled', 'element is disabled');
    const files = Array.isArray(args.files) ? args.files : [];
    if (files.length > 1 && !el.multiple) failWith('usage', 'this file input is not multiple; pass one file');
    const win = winOf(el);
    let transfer;
    try { transfer = new win.DataTransfer(); } catch (e) { transfer = null; }
    if (!transfer) failWith('unsupported', 'this WebView cannot construct a FileList');
    for (const f of files) {
      const raw = win.atob(typeof f.base64 === 'string' ? f.base64 : '');
      const bytes = new Uint8Array(raw.length);
      for (let i = 0; i < raw.length; i += 1) bytes[i] = raw.charCodeAt(i);
      const lastModified = typeof f.last_modified === 'number' && f.last_modified !== 0 ? f.last_modified : Date.now();
      transfer.items.add(new win.File([bytes], String(f.name), { type: typeof f.mime === 'string' ? f.mime : '', lastModified }));
    }
    el.files = transfer.files;
    try { el.dispatchEvent(new win.Event('input', { bubbles: true, composed: true })); } catch (e) { /* ignored */ }
    fireChange(el);
    return { files: Array.from(el.files).map((f) => ({ name: f.name, size: f.size, type: f.type })) };
  }

  function scrollTo(args) {
    const el = resolve(args.target);
    scrollIntoViewIfNeeded(el);
    return { rect: topRect(el) };
  }

  function elementBox(args) {
    const el = resolve(args.target);
    if (!visible(el)) failWith('not_visible', 'element is not visible');
    const rect = topRect(el);
    return { rect, document: { x: rect.x + window.scrollX, y: rect.y + window.scrollY, width: rect.width, height: rect.height }, ref: refFor(el) };
  }

  function metrics() {
    const de = document.documentElement;
    const body = document.body;
    return {
      width: Math.max(de.scrollWidth, body ? body.scrollWidth : 0, de.clientWidth),
      height: Math.max(de.scrollHeight, body ? body.scrollHeight : 0, de.clientHeight),
      viewport_width: window.innerWidth,
      viewport_height: window.innerHeight,
      scroll_x: window.scrollX,
      scroll_y: window.scrollY,
      device_pixel_ratio: window.devicePixelRatio || 1,
    };
  }

  function settle(args) {
    const quiet = positive(args.quiet_ms, 150);
    const max = positive(args.max_ms, 2000);
    const started = performance.now();
    return new Promise((resolveSettle) => {
      let quietTimer = null;
      let maxTimer = null;
      let observer = null;
      const finish = () => {
        if (observer) observer.disconnect();
        clearTimeout(quietTimer);
        clearTimeout(maxTimer);
        resolveSettle({ elapsed_ms: Math.round(performance.now() - started) });
      };
      const restart = () => {
        clearTimeout(quietTimer);
        quietTimer = setTimeout(finish, quiet);
      };
      try {
        observer = new MutationObserver(restart);
        observer.observe(document, { childList: true, attributes: true, characterData: true, subtree: true });
      } catch (e) {
        observer = null;
      }
      maxTimer = setTimeout(finish, max);
      restart();
    });
  }

  function frame() {
    return new Promise((resolveFrame) => {
      let done = false;
      const finish = () => {
        if (done) return;
        done = true;
        resolveFrame({});
      };
      setTimeout(finish, 100);
      try {
        requestAnimationFrame(() => requestAnimationFrame(finish));
      } catch (e) { /* frames paused */ }
    });
  }

  // ------------------------------------------------------------ marks

  const PALETTE = ['#e6194b', '#3cb44b', '#4363d8', '#f58231', '#911eb4', '#008080', '#9a6324', '#800000', '#000075', '#f032e6'];

  function clearMarks() {
    if (marksHost) {
      try { marksHost.remove(); } catch (e) { /* ignored */ }
      marksHost = null;
    }
    return {};
  }

  function marks(args) {
    clearMarks();
    // The overlay is HTML drawn over HTML; other documents (an SVG image) get none.
    if (!(document.documentElement instanceof HTMLElement)) failWith('unsupported', 'marks need an HTML document');
    const maxMarks = positive(args.max_marks, 300);
    const given = args.max_nodes;
    const maxNodes = typeof given !== 'number' || given === 0 ? 5000 : given < 0 ? -1 : given;
    const baseline = lastSnapshot;
    let shot;
    try {
      shot = snapshot({ format: 'json', max_nodes: maxNodes, max_chars: 1000000000 });
    } finally {
      lastSnapshot = baseline;
    }
    const candidates = [];
    const collect = (nodes) => {
      for (const n of nodes) {
        if (n.ref && !n.offscreen) candidates.push(n);
        if (n.children) collect(n.children);
      }
    };
    collect(shot.nodes || []);
    const host = document.createElement('orvane-page-marks');
    host.setAttribute('aria-hidden', 'true');
    host.style.cssText = 'position:fixed;inset:0;z-index:2147483647;pointer-events:none;display:block;';
    const shadow = host.attachShadow({ mode: 'closed' });
    const drawn = [];
    for (const node of candidates.slice(0, maxMarks)) {
      const weak = elementOfRef.get(node.ref);
      const el = weak && weak.deref();
      if (!el || !el.isConnected) continue;
      const r = topRect(el);
      if (r.width < 4 || r.height < 4 || !inViewport(r)) continue;
      const colour = PALETTE[drawn.length % 10];
      const box = document.createElement('div');
      box.style.cssText = 'position:fixed;left:' + r.x + 'px;top:' + r.y + 'px;width:' + r.width + 'px;height:' + r.height +
        'px;border:2px solid ' + colour + ';box-sizing:border-box;border-radius:2px;';
      const label = document.createElement('div');
      label.textContent = node.ref;
      label.style.cssText = 'position:fixed;left:' + Math.max(0, r.x) + 'px;top:' + (r.y >= 14 ? r.y - 14 : r.y) +
        'px;background:' + colour + ';color:#fff;font:bold 11px/14px -apple-system,"Segoe UI",sans-serif;' +
        'padding:0 3px;border-radius:2px;white-space:nowrap;';
      shadow.appendChild(box);
      shadow.appendChild(label);
      const mark = { ref: node.ref, role: node.role, box: { x: r.x, y: r.y, width: r.width, height: r.height } };
      if (node.name) mark.name = node.name;
      drawn.push(mark);
    }
    (document.body || document.documentElement).appendChild(host);
    marksHost = host;
    return { marks: drawn, truncated: candidates.length > maxMarks, viewport: viewportInfo(false) };
  }

  // ------------------------------------------------------------ calls

  const OPS = {
    snapshot,
    probe,
    click,
    hover,
    drag,
    fill,
    focus: (args) => {
      focusQuietly(resolve(args.target));
      return {};
    },
    focus_for_typing: focusForTyping,
    composition,
    type,
    select_option: selectOption,
    check_target: checkTarget,
    label_for: labelFor,
    set_files: setFiles,
    scroll_to: scrollTo,
    element_box: elementBox,
    metrics,
    settle,
    text: readable,
    marks,
    clear_marks: clearMarks,
    console: () => ({}),
    frame,
  };

  function harvest(result) {
    const recorder = window.__OrvanePageConsole;
    if (!recorder || typeof recorder.take !== 'function') return result;
    try {
      const taken = recorder.take(consoleCursor);
      const entries = taken && Array.isArray(taken.entries) ? taken.entries : [];
      if (entries.length) {
        result.console = entries.map((e) => ({ seq: e.seq, level: e.level, text: e.text, timestamp_ms: e.timestamp_ms }));
        result.console_url = location.href;
        consoleCursor = entries[entries.length - 1].seq;
      }
      result.console_dropped = taken ? taken.dropped : 0;
    } catch (e) { /* the recorder is the page's to break */ }
    return result;
  }

  const success = (fields) => Object.assign({ ok: true, generation, refs_issued: refsIssued() }, fields || {});

  function failure(error) {
    if (error instanceof Failure) {
      return { ok: false, generation, error: Object.assign({ kind: error.kind, message: error.message }, error.extra || {}) };
    }
    const message = error && typeof error === 'object' && 'message' in error ? String(error.message) : String(error);
    return { ok: false, generation, error: { kind: 'script', message } };
  }

  function call(op, args) {
    if (!Object.prototype.hasOwnProperty.call(OPS, op)) {
      return { ok: false, generation, error: { kind: 'usage', message: 'unknown page op: ' + op } };
    }
    const given = args === undefined || args === null ? {} : args;
    let answer;
    try {
      answer = OPS[op](given);
    } catch (error) {
      return harvest(failure(error));
    }
    if (answer && typeof answer.then === 'function') {
      return answer.then((fields) => harvest(success(fields)), (error) => harvest(failure(error)));
    }
    return harvest(success(answer));
  }

  const instance = Object.freeze({ version: VERSION, generation, call });
  // A page that locked the name keeps its own object there; the host then
  // gets this instance's answer and never believes the page's.
  try {
    Object.defineProperty(window, '__OrvanePage', { value: instance, configurable: true, enumerable: false, writable: false });
  } catch (e) { /* the page's to lock */ }
  return instance;
})
