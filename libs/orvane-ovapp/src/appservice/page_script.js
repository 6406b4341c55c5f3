function isPlainObject(value) {
  if (value === null || typeof value !== 'object') {
    return false;
  }
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

function assertPageData(value, ancestors) {
  if (value === null || value === undefined) {
    return;
  }
  const type = typeof value;
  if (type === 'string' || type === 'boolean') {
    return;
  }
  if (type === 'number') {
    if (Number.isFinite(value)) {
      return;
    }
    throw new TypeError('Page data must be acyclic JSON values');
  }
  if (type !== 'object') {
    throw new TypeError('Page data must be acyclic JSON values');
  }
  const stack = ancestors || [];
  if (stack.indexOf(value) !== -1) {
    throw new TypeError('Page data must be acyclic JSON values');
  }
  if (!Array.isArray(value) && !isPlainObject(value)) {
    throw new TypeError('Page data cannot contain class instances');
  }
  if (Object.getOwnPropertySymbols(value).length > 0) {
    throw new TypeError('Page data cannot contain symbol keys');
  }
  stack.push(value);
  try {
    const keys = Object.keys(value);
    for (let i = 0; i < keys.length; i++) {
      const child = value[keys[i]];
      // Nullish values, strings and booleans need no call of their own.
      if (child !== null && child !== undefined && typeof child !== 'string' && typeof child !== 'boolean') {
        assertPageData(child, stack);
      }
    }
  } finally {
    stack.pop();
  }
}

function isDeepEqual(a, b) {
  if (a === b) {
    return true;
  }
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) {
      return false;
    }
    for (let i = 0; i < a.length; i++) {
      if (!isDeepEqual(a[i], b[i])) {
        return false;
      }
    }
    return true;
  }
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') {
    return false;
  }
  const keysA = Object.keys(a);
  if (keysA.length !== Object.keys(b).length) {
    return false;
  }
  for (let i = 0; i < keysA.length; i++) {
    const key = keysA[i];
    if (!Object.prototype.hasOwnProperty.call(b, key) || !isDeepEqual(a[key], b[key])) {
      return false;
    }
  }
  return true;
}

function cloneJsonValue(value) {
  if (typeof structuredClone === 'function') {
    return structuredClone(value);
  }
  if (value === undefined) {
    return undefined;
  }
  return JSON.parse(JSON.stringify(value));
}

function parseDataPath(key) {
  if (typeof key !== 'string' || key.length === 0) {
    throw new Error('setData: Invalid path');
  }
  // Most keys have no index: no regular expression for them.
  if (key.indexOf('[') === -1) {
    return key.split('.');
  }
  return key.replace(/\[(\d+)\]/g, '.$1').split('.');
}

function pathSegmentsToKey(path) {
  if (!Array.isArray(path) || path.length === 0) {
    throw new Error('setPath: Invalid path');
  }
  let key = '';
  for (let i = 0; i < path.length; i++) {
    const segment = path[i];
    if (typeof segment === 'number') {
      if (!Number.isInteger(segment) || segment < 0) {
        throw new Error('setPath: Invalid path');
      }
      key += '[' + segment + ']';
    } else if (typeof segment === 'string' && segment.length > 0) {
      key += (i === 0 ? '' : '.') + segment;
    } else {
      throw new Error('setPath: Invalid path');
    }
  }
  return key;
}

function jsonPointerEscape(segment) {
  const text = String(segment);
  if (text.indexOf('~') === -1 && text.indexOf('/') === -1) {
    return text;
  }
  return text.replace(/~/g, '~0').replace(/\//g, '~1');
}

function joinJsonPointer(pointer, segment) {
  return pointer + '/' + jsonPointerEscape(segment);
}

// The pointer of each prefix of the path: pointers[i] names segments 0..i.
function prefixPointers(segments) {
  const pointers = new Array(segments.length);
  let pointer = '';
  for (let i = 0; i < segments.length; i++) {
    pointer = joinJsonPointer(pointer, segments[i]);
    pointers[i] = pointer;
  }
  return pointers;
}

function isDescendantPointer(candidate, ancestor) {
  return candidate.length > ancestor.length + 1 && candidate.startsWith(ancestor + '/');
}

// { exists, value } of the path in data: array steps take in-range decimal
// indexes, object steps own properties.
function getValueAtPath(data, segments) {
  let current = data;
  for (let i = 0; i < segments.length; i++) {
    const segment = segments[i];
    if (Array.isArray(current)) {
      if (!/^\d+$/.test(segment)) {
        return { exists: false, value: undefined };
      }
      const index = Number(segment);
      if (index >= current.length) {
        return { exists: false, value: undefined };
      }
      current = current[index];
    } else if (current !== null && typeof current === 'object') {
      if (!Object.prototype.hasOwnProperty.call(current, segment)) {
        return { exists: false, value: undefined };
      }
      current = current[segment];
    } else {
      return { exists: false, value: undefined };
    }
  }
  return { exists: true, value: current };
}

function setValueBySegments(root, segments, value) {
  let cursor = root;
  for (let i = 0; i < segments.length - 1; i++) {
    const segment = segments[i];
    const nextIsIndex = /^\d+$/.test(segments[i + 1]);
    if (cursor === null || typeof cursor !== 'object') {
      throw new Error('setData: Cannot set path "' + segment + '", parent is not an object');
    }
    let next = cursor[segment];
    if (next === undefined || next === null) {
      next = nextIsIndex ? [] : {};
      cursor[segment] = next;
    } else if (typeof next !== 'object') {
      throw new Error('setData: Cannot set path "' + segment + '", parent is not an object');
    } else if (nextIsIndex && !Array.isArray(next)) {
      throw new Error('setData: Cannot set array index on non-array at "' + segment + '"');
    }
    cursor = next;
  }
  const last = segments[segments.length - 1];
  if (cursor === null || typeof cursor !== 'object') {
    throw new Error('setData: Invalid path segment "' + last + '"');
  }
  if (value !== undefined) {
    cursor[last] = value;
    return;
  }
  if (Array.isArray(cursor)) {
    const index = /^\d+$/.test(last) ? Number(last) : -1;
    if (index < 0 || index >= cursor.length) {
      throw new Error('setData: Invalid array index "' + last + '" for deletion');
    }
    cursor.splice(index, 1);
    return;
  }
  if (!delete cursor[last]) {
    throw new Error('setData: Cannot delete property "' + last + '"');
  }
}

// Records, for every prefix of the path not yet seen in this batch, whether
// it exists before the batch changes it, in one walk down the path (steps as
// getValueAtPath's); gives { exists, value } of the whole path.
function captureBaseState(state, data, segments, pointers) {
  let current = data;
  let exists = true;
  for (let i = 0; i < segments.length; i++) {
    if (exists) {
      const segment = segments[i];
      if (Array.isArray(current)) {
        exists = /^\d+$/.test(segment) && Number(segment) < current.length;
        current = exists ? current[Number(segment)] : undefined;
      } else if (current !== null && typeof current === 'object') {
        exists = Object.prototype.hasOwnProperty.call(current, segment);
        current = exists ? current[segment] : undefined;
      } else {
        exists = false;
        current = undefined;
      }
    }
    if (!state.base.has(pointers[i])) {
      state.base.set(pointers[i], exists);
    }
  }
  return { exists: exists, value: current };
}

// `written` is {value, json} when setData already has the JSON text of the
// value it wrote there.
function buildPendingPatchEntry(data, segments, pointer, hadExisted, written) {
  const current = getValueAtPath(data, segments);
  if (!current.exists) {
    return hadExisted ? { path: pointer, hadExisted: true, op: 'remove' } : null;
  }
  // The value's JSON text is its snapshot and goes into the batch as it is:
  // each value is serialised once.
  return {
    path: pointer,
    hadExisted: hadExisted,
    op: hadExisted ? 'replace' : 'add',
    valueJson: written && written.json !== undefined && written.value === current.value
      ? written.json : JSON.stringify(current.value),
  };
}

function enqueuePendingPatch(state, data, segments, pointers, existedBefore, written) {
  const ops = state.ops;
  const pointer = pointers[pointers.length - 1];
  let hadExisted = existedBefore;
  // A batch's first change has no pending entry to merge with.
  if (ops.size > 0) {
    const pending = ops.get(pointer);
    if (pending) {
      hadExisted = pending.hadExisted;
    }
    // A pending ancestor carries the whole subtree: rebuild it instead.
    for (let length = segments.length - 1; length >= 1; length--) {
      const ancestorPointer = pointers[length - 1];
      const ancestor = ops.get(ancestorPointer);
      if (ancestor) {
        const rebuilt = buildPendingPatchEntry(data, segments.slice(0, length), ancestorPointer, ancestor.hadExisted);
        if (rebuilt) {
          ops.set(ancestorPointer, rebuilt);
        } else {
          ops.delete(ancestorPointer);
        }
        return;
      }
    }
    ops.forEach(function (entry, key) {
      if (isDescendantPointer(key, pointer)) {
        ops.delete(key);
      }
    });
  }
  const entry = buildPendingPatchEntry(data, segments, pointer, hadExisted, written);
  if (entry) {
    ops.set(pointer, entry);
  } else {
    ops.delete(pointer);
  }
}

// `valueJson`, when given, is the JSON text of `value`.
function applyUpdate(page, state, key, value, valueJson) {
  const segments = parseDataPath(key);
  const pointers = prefixPointers(segments);
  const current = captureBaseState(state, page.data, segments, pointers);
  const base = state.base.get(pointers[pointers.length - 1]);
  const existedBefore = base === undefined ? current.exists : base;
  if (value === undefined && !current.exists && !existedBefore) {
    return;
  }
  if (value !== undefined && current.exists && isDeepEqual(current.value, value)) {
    return;
  }
  setValueBySegments(page.data, segments, value);
  enqueuePendingPatch(state, page.data, segments, pointers, existedBefore,
    valueJson === undefined ? undefined : { value: value, json: valueJson });
}

(function () {
  'use strict';
  // The page-data check and serialisation in one native walk (see setData).
  const pageDataEntries = globalThis.__ovPageDataEntries;
  delete globalThis.__ovPageDataEntries;
  // Pointers as JSON texts, kept for the next batches: a page mostly sets the
  // same paths again. Bounded; emptied when full.
  const quotedPointers = new Map();
  const QUOTED_POINTERS_MAX = 512;

  function quotePointer(pointer) {
    let quoted = quotedPointers.get(pointer);
    if (quoted === undefined) {
      quoted = JSON.stringify(pointer);
      if (quotedPointers.size >= QUOTED_POINTERS_MAX) {
        quotedPointers.clear();
      }
      quotedPointers.set(pointer, quoted);
    }
    return quoted;
  }

  // One operation of the batch as JSON text; a value that has no JSON form
  // (undefined) leaves the member out, as JSON.stringify would.
  function toJsonPatchText(entry) {
    const head = '{"op":"' + entry.op + '","path":' + quotePointer(entry.path);
    if (entry.op === 'remove' || entry.valueJson === undefined) {
      return head + '}';
    }
    return head + ',"value":' + entry.valueJson + '}';
  }

  const DEBOUNCE_MS = 16;
  const RESERVED_MEMBERS = [
    'setData', 'setPath', 'setDataPath', 'flush', 'signal', 'surface', 'opener',
    '_abortLifetime', '_cancelPendingSetData', '_setData',
  ];
  // Page definition path -> { config, bindingMetaJson }.
  const definitions = new Map();
  // The real timer functions, kept before application code can replace them.
  let timers = null;

  function requireTimers() {
    if (timers === null) {
      throw new Error('setData: timers were not captured when the Logic worker started');
    }
    return timers;
  }

  function reportToConsole(label, error) {
    if (typeof console !== 'undefined' && typeof console.error === 'function') {
      console.error(label, error);
    }
  }

  function unsupported(name) {
    return function () {
      throw new Error(name + '() should be transformed at build time. Rebuild the logic bundle with the Orvane CLI.');
    };
  }

  function attachStateApi(page, state, controller) {
    function cancelDebounce() {
      if (state.timer !== null) {
        const clear = requireTimers().clearTimeout;
        const timer = state.timer;
        state.timer = null;
        clear.call(globalThis, timer);
      }
    }

    function failWaiters(error) {
      const waiters = Array.from(state.waiters);
      state.waiters.clear();
      for (let i = 0; i < waiters.length; i++) {
        waiters[i](error);
      }
    }

    // Gives the outcomes of the batches at the head of the queue that have
    // one, in the order the batches were handed over.
    function settleInOrder() {
      const sent = state.sent;
      while (sent.length > 0 && sent[0].done) {
        const batch = sent.shift();
        if (batch.failed) {
          failWaiters(batch.error);
          reportToConsole('Error in setData:', batch.error);
        } else if (batch.reject !== null) {
          state.waiters.delete(batch.reject);
          if (batch.status === 'dropped') {
            batch.reject(new Error('Page state was discarded before the View received it'));
          } else {
            batch.resolve();
          }
        }
      }
    }

    function failBatch(batch, error) {
      if (!batch.done) {
        batch.done = true;
        batch.failed = true;
        batch.error = error;
        settleInOrder();
      }
    }

    // Hands one batch to the native page service, with no promise of the
    // batch's own. One function takes both reports: a status is a text, a
    // failure an error object.
    function handOver(batch, opsJson) {
      function report(result) {
        if (typeof result !== 'string') {
          failBatch(batch, result);
        } else if (!batch.done) {
          batch.done = true;
          batch.status = result;
          settleInOrder();
        }
      }
      try {
        page._setData(opsJson, report, report);
      } catch (error) {
        failBatch(batch, error);
      }
    }

    // `resolve` and `reject` are the flush's promise's; null for a batch the
    // quiet period sent.
    function submitBatch(resolve, reject) {
      cancelDebounce();
      if (state.disposed) {
        return;
      }
      const batch = { resolve: resolve, reject: reject, done: false, status: null, failed: false, error: undefined };
      state.sent.push(batch);
      if (state.ops.size === 0) {
        batch.done = true;
        batch.status = 'acked';
        settleInOrder();
        return;
      }
      const ops = Array.from(state.ops.values(), toJsonPatchText);
      state.base.clear();
      state.ops.clear();
      handOver(batch, '[' + ops.join(',') + ']');
    }

    // One function for every quiet period and flush promise: no closure is
    // made per update or per batch.
    function sendAfterQuiet() {
      state.timer = null;
      submitBatch(null, null);
    }
    let madeResolve = null;
    let madeReject = null;
    function takeResolvers(resolve, reject) {
      madeResolve = resolve;
      madeReject = reject;
    }

    function restartDebounce() {
      const captured = requireTimers();
      cancelDebounce();
      state.timer = captured.setTimeout.call(globalThis, sendAfterQuiet, DEBOUNCE_MS);
    }

    function setData(updates) {
      if (state.disposed) {
        return;
      }
      if (updates === null || typeof updates !== 'object') {
        throw new Error('setData: Invalid updates');
      }
      // Checks the updates as assertPageData does and gives each entry as
      // three elements: key, value, JSON text of the value.
      const entries = pageDataEntries(updates);
      for (let i = 0; i < entries.length; i += 3) {
        applyUpdate(page, state, entries[i], entries[i + 1], entries[i + 2]);
      }
      restartDebounce();
    }

    function setPath(path, value) {
      const update = {};
      update[pathSegmentsToKey(path)] = value;
      setData(update);
    }

    function setDataPath(path, value) {
      if (typeof path !== 'string' || path.length === 0) {
        throw new Error('setDataPath: Invalid path');
      }
      const update = {};
      update[path] = value;
      setData(update);
    }

    function flush() {
      if (state.disposed) {
        return Promise.reject(new Error('Cannot flush an unloaded page'));
      }
      const promise = new Promise(takeResolvers);
      const resolve = madeResolve;
      const reject = madeReject;
      madeResolve = null;
      madeReject = null;
      state.waiters.add(reject);
      submitBatch(resolve, reject);
      return promise;
    }

    function abortLifetime() {
      if (controller.signal.aborted) {
        return;
      }
      try {
        controller.abort();
      } catch (error) {
        reportToConsole("A page's signal abort listener threw:", error);
      }
    }

    function cancelPendingSetData() {
      state.disposed = true;
      failWaiters(new Error('Page unloaded before its state was flushed'));
      cancelDebounce();
      state.base.clear();
      state.ops.clear();
      abortLifetime();
    }

    page.setData = setData;
    page.setPath = setPath;
    page.setDataPath = setDataPath;
    page.flush = flush;
    page._abortLifetime = abortLifetime;
    page._cancelPendingSetData = cancelPendingSetData;
  }

  function createPage(pagePath, definitionPath, pageInstanceId) {
    const lookupPath = definitionPath ? definitionPath : pagePath;
    const definition = definitions.get(lookupPath);
    if (!definition) {
      throw new Error('PageInstance not found: ' + lookupPath);
    }
    const config = definition.config;
    if (config === null || typeof config !== 'object') {
      throw new Error('setData: Invalid page configuration');
    }
    config.route = pagePath;
    for (let i = 0; i < RESERVED_MEMBERS.length; i++) {
      if (Object.prototype.hasOwnProperty.call(config, RESERVED_MEMBERS[i])) {
        throw new TypeError("Page member '" + RESERVED_MEMBERS[i] + "' is reserved by the runtime");
      }
    }
    const initialData = config.data === undefined || config.data === null ? {} : config.data;
    assertPageData(initialData, []);

    const page = new PageSvc(config, pagePath, definition.bindingMetaJson, pageInstanceId ? String(pageInstanceId) : '');
    page.data = cloneJsonValue(initialData);
    const keys = Object.keys(config);
    for (let i = 0; i < keys.length; i++) {
      const key = keys[i];
      if (key === 'data') {
        continue;
      }
      const member = config[key];
      page[key] = typeof member === 'function'
        ? function () { return member.apply(page, arguments); }
        : member;
    }
    const controller = new AbortController();
    Object.defineProperty(page, 'signal', {
      value: controller.signal, enumerable: false, writable: false, configurable: false,
    });
    const state = {
      timer: null,
      base: new Map(),
      ops: new Map(),
      // Batches handed over whose outcome was not given yet, oldest first.
      sent: [],
      disposed: false,
      waiters: new Set(),
    };
    attachStateApi(page, state, controller);
    return page;
  }

  function registerPage(pagePath, pageConfig, bindingMetaJson) {
    if (!pagePath) {
      throw new Error('__registerPage() called without page path. This indicates a build configuration issue.');
    }
    definitions.set(pagePath, {
      config: pageConfig,
      bindingMetaJson: typeof bindingMetaJson === 'string' && bindingMetaJson.length > 0
        ? bindingMetaJson
        : JSON.stringify({ handlers: [] }),
    });
  }

  function captureTimers() {
    const set = globalThis.setTimeout;
    const clear = globalThis.clearTimeout;
    if (typeof set !== 'function' || typeof clear !== 'function') {
      throw new Error('setData: timers are not available to capture');
    }
    timers = { setTimeout: set, clearTimeout: clear };
  }

  globalThis.__registerPage = registerPage;
  globalThis.Page = unsupported('Page');
  globalThis.PageInstance = unsupported('PageInstance');
  globalThis.__OV_CREATE_PAGE__ = createPage;
  Object.defineProperty(globalThis, '__ovCaptureTimers', {
    value: captureTimers, enumerable: false, writable: false, configurable: true,
  });
})();
