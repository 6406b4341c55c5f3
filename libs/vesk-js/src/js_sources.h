#pragma once
// Script halves of the built-in additions and modules. Each source evaluates
// to a function that receives the context's hidden native helpers.
#include <string_view>

namespace vesk::detail::js {

inline constexpr std::string_view kBuiltins = R"JS((function (internals) {
  'use strict';
  const define = (target, name, value) =>
    Object.defineProperty(target, name, { value, writable: true, enumerable: false, configurable: true });
  const toIntegerOrInfinity = (value) => {
    const number = Number(value);
    if (Number.isNaN(number) || number === 0) return 0;
    if (!Number.isFinite(number)) return number;
    return Math.trunc(number);
  };

  if (typeof Array.prototype.at !== 'function') {
    define(Array.prototype, 'at', function at(index) {
      const object = Object(this);
      const length = Math.min(Math.max(toIntegerOrInfinity(object.length), 0), Number.MAX_SAFE_INTEGER);
      let k = toIntegerOrInfinity(index);
      if (k < 0) k += length;
      if (k < 0 || k >= length) return undefined;
      return object[k];
    });
  }

  if (typeof Object.hasOwn !== 'function') {
    const hasOwnProperty = Object.prototype.hasOwnProperty;
    define(Object, 'hasOwn', function hasOwn(object, key) {
      if (object === undefined || object === null)
        throw new TypeError('Cannot convert undefined or null to object');
      return hasOwnProperty.call(Object(object), key);
    });
  }

  if (typeof globalThis.structuredClone !== 'function') {
    // The structured clone algorithm in script: primitives, wrappers, Date,
    // RegExp, ArrayBuffer and its views, Map, Set, Error, arrays and plain
    // objects, with shared and cyclic references kept; modules add their own
    // serializable classes to internals.cloneHooks (Blob).
    const cloneHooks = [];
    internals.cloneHooks = cloneHooks;
    const typedArrayTag = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), Symbol.toStringTag).get;
    const typedArrays = new Map([Int8Array, Uint8Array, Uint8ClampedArray, Int16Array, Uint16Array, Int32Array,
      Uint32Array, Float32Array, Float64Array, BigInt64Array, BigUint64Array].map((type) => [type.name, type]));
    const errorTypes = new Map([Error, EvalError, RangeError, ReferenceError, SyntaxError, TypeError, URIError]
      .map((type) => [type.name, type]));
    const refused = [Promise, WeakMap, WeakSet].concat(typeof WeakRef === 'function' ? [WeakRef] : []);
    const cloneError = (what) => {
      const message = `${what} could not be cloned.`;
      return internals.DOMException ? new internals.DOMException(message, 'DataCloneError') : new TypeError(message);
    };
    const clone = (value, memory) => {
      if (typeof value === 'symbol') throw cloneError('Symbol()');
      if (typeof value === 'function') throw cloneError(String(value).slice(0, 60));
      if (typeof value !== 'object' || value === null) return value;
      if (memory.has(value)) return memory.get(value);
      let out;
      const keep = (copy) => { memory.set(value, copy); return copy; };
      if (value instanceof Boolean || value instanceof Number || value instanceof String || value instanceof BigInt) {
        return keep(Object(value.valueOf()));
      }
      if (value instanceof Date) return keep(new Date(value.getTime()));
      if (value instanceof RegExp) return keep(new RegExp(value.source, value.flags));
      if (value instanceof ArrayBuffer) return keep(value.slice(0));
      if (value instanceof DataView) {
        return keep(new DataView(clone(value.buffer, memory), value.byteOffset, value.byteLength));
      }
      if (ArrayBuffer.isView(value)) {
        const type = typedArrays.get(typedArrayTag.call(value));
        return keep(new type(clone(value.buffer, memory), value.byteOffset, value.length));
      }
      if (internals.DOMException && value instanceof internals.DOMException) {
        return keep(new internals.DOMException(value.message, value.name));
      }
      if (value instanceof Error) {
        const type = errorTypes.get(value.name) || Error;
        out = keep(new type(String(value.message)));
        if (typeof value.stack === 'string')
          Object.defineProperty(out, 'stack', { value: value.stack, writable: true, configurable: true });
        return out;
      }
      for (const hook of cloneHooks) if (hook.test(value)) return keep(hook.clone(value));
      if (refused.some((type) => value instanceof type)) throw cloneError(Object.prototype.toString.call(value));
      if (value instanceof Map) {
        out = keep(new Map());
        for (const [k, v] of Array.from(value)) out.set(clone(k, memory), clone(v, memory));
        return out;
      }
      if (value instanceof Set) {
        out = keep(new Set());
        for (const item of Array.from(value)) out.add(clone(item, memory));
        return out;
      }
      out = keep(Array.isArray(value) ? new Array(value.length) : {});
      for (const key of Object.keys(value)) out[key] = clone(value[key], memory);
      return out;
    };
    define(globalThis, 'structuredClone', function structuredClone(value) {
      return clone(value, new Map());
    });
  }

  if (typeof globalThis.queueMicrotask !== 'function') {
    define(globalThis, 'queueMicrotask', internals.queueMicrotask);
  }

  define(globalThis, 'Vesk', { version: internals.veskVersion, revision: internals.veskRevision });
  // Modules define their globals as the web does: writable, configurable,
  // not enumerable.
  internals.defineGlobal = (name, value) => define(globalThis, name, value);
}))JS";

inline constexpr std::string_view kEvent = R"JS((function (internals) {
  'use strict';
  const report = internals.report;
  const eventState = new WeakMap();
  const targetState = new WeakMap();

  const stateOf = (event) => {
    const state = eventState.get(event);
    if (!state) throw new TypeError('Illegal invocation');
    return state;
  };

  class Event {
    constructor(type, init) {
      if (arguments.length === 0)
        throw new TypeError("Failed to construct 'Event': 1 argument required, but only 0 present.");
      if (init !== undefined && init !== null && typeof init !== 'object' && typeof init !== 'function')
        throw new TypeError("Failed to construct 'Event': The provided value is not of type 'EventInit'.");
      const options = init ?? {};
      eventState.set(this, {
        type: String(type),
        bubbles: !!options.bubbles,
        cancelable: !!options.cancelable,
        composed: !!options.composed,
        defaultPrevented: false,
        stop: false,
        stopImmediate: false,
        passive: false,
        dispatching: false,
        target: null,
        currentTarget: null,
        phase: 0,
        timeStamp: Date.now(),
      });
    }
    get type() { return stateOf(this).type; }
    get target() { return stateOf(this).target; }
    get srcElement() { return stateOf(this).target; }
    get currentTarget() { return stateOf(this).currentTarget; }
    get eventPhase() { return stateOf(this).phase; }
    get bubbles() { return stateOf(this).bubbles; }
    get cancelable() { return stateOf(this).cancelable; }
    get composed() { return stateOf(this).composed; }
    get defaultPrevented() { return stateOf(this).defaultPrevented; }
    get returnValue() { return !stateOf(this).defaultPrevented; }
    set returnValue(value) { if (!value) this.preventDefault(); }
    get cancelBubble() { return stateOf(this).stop; }
    set cancelBubble(value) { if (value) stateOf(this).stop = true; }
    get timeStamp() { return stateOf(this).timeStamp; }
    get isTrusted() { return false; }
    composedPath() {
      const state = stateOf(this);
      return state.dispatching && state.currentTarget ? [state.currentTarget] : [];
    }
    preventDefault() {
      const state = stateOf(this);
      if (state.cancelable && !state.passive) state.defaultPrevented = true;
    }
    stopPropagation() { stateOf(this).stop = true; }
    stopImmediatePropagation() {
      const state = stateOf(this);
      state.stop = true;
      state.stopImmediate = true;
    }
  }
  for (const [name, value] of [['NONE', 0], ['CAPTURING_PHASE', 1], ['AT_TARGET', 2], ['BUBBLING_PHASE', 3]]) {
    Object.defineProperty(Event, name, { value, enumerable: true });
    Object.defineProperty(Event.prototype, name, { value, enumerable: true });
  }
  Object.defineProperty(Event.prototype, Symbol.toStringTag, { value: 'Event', configurable: true });

  const listenersOf = (target) => {
    let map = targetState.get(target);
    if (!map) {
      if (target === undefined || target === null || (typeof target !== 'object' && typeof target !== 'function'))
        throw new TypeError('Illegal invocation');
      map = new Map();
      targetState.set(target, map);
    }
    return map;
  };

  const flatten = (options) => {
    if (typeof options === 'boolean') return { capture: options, once: false, passive: false, signal: undefined };
    if (options === undefined || options === null || typeof options !== 'object')
      return { capture: false, once: false, passive: false, signal: undefined };
    return {
      capture: !!options.capture,
      once: !!options.once,
      passive: !!options.passive,
      signal: options.signal,
    };
  };

  class EventTarget {
    constructor() { targetState.set(this, new Map()); }

    addEventListener(type, callback, options) {
      const map = listenersOf(this);
      if (callback === undefined || callback === null) return;
      if (typeof callback !== 'function' && typeof callback !== 'object')
        throw new TypeError("Failed to execute 'addEventListener' on 'EventTarget': parameter 2 is not of type 'Object'.");
      const { capture, once, passive, signal } = flatten(options);
      if (signal !== undefined && signal !== null && signal.aborted) return;
      const key = String(type);
      let list = map.get(key);
      if (!list) {
        list = [];
        map.set(key, list);
      }
      if (list.some((entry) => entry.callback === callback && entry.capture === capture)) return;
      list.push({ callback, capture, once, passive, removed: false });
      if (signal !== undefined && signal !== null && typeof signal.addEventListener === 'function') {
        signal.addEventListener('abort', () => this.removeEventListener(key, callback, { capture }), { once: true });
      }
    }

    removeEventListener(type, callback, options) {
      const map = listenersOf(this);
      const list = map.get(String(type));
      if (!list) return;
      const { capture } = flatten(options);
      const index = list.findIndex((entry) => entry.callback === callback && entry.capture === capture);
      if (index < 0) return;
      list[index].removed = true;
      list.splice(index, 1);
    }

    dispatchEvent(event) {
      const map = listenersOf(this);
      const state = eventState.get(event);
      if (!state)
        throw new TypeError("Failed to execute 'dispatchEvent' on 'EventTarget': parameter 1 is not of type 'Event'.");
      if (state.dispatching) {
        const error = new Error('The event is already being dispatched.');
        error.name = 'InvalidStateError';
        throw error;
      }
      state.dispatching = true;
      state.target = this;
      state.currentTarget = this;
      state.phase = 2;
      try {
        const list = map.get(state.type);
        if (list) {
          for (const entry of list.slice()) {
            if (entry.removed) continue;
            if (state.stopImmediate) break;
            if (entry.once) this.removeEventListener(state.type, entry.callback, { capture: entry.capture });
            state.passive = entry.passive;
            try {
              if (typeof entry.callback === 'function') {
                entry.callback.call(this, event);
              } else {
                const handler = entry.callback.handleEvent;
                if (typeof handler !== 'function') throw new TypeError("'handleEvent' property of event listener is not callable");
                handler.call(entry.callback, event);
              }
            } catch (error) {
              report(error);
            }
            state.passive = false;
          }
        }
      } finally {
        state.dispatching = false;
        state.currentTarget = null;
        state.phase = 0;
        state.stop = false;
        state.stopImmediate = false;
      }
      return !state.defaultPrevented;
    }
  }
  Object.defineProperty(EventTarget.prototype, Symbol.toStringTag, { value: 'EventTarget', configurable: true });

  const define = (name, value) =>
    Object.defineProperty(globalThis, name, { value, writable: true, enumerable: false, configurable: true });
  define('Event', Event);
  define('EventTarget', EventTarget);
  internals.Event = Event;
  internals.EventTarget = EventTarget;
}))JS";

inline constexpr std::string_view kException = R"JS((function (internals) {
  'use strict';
  const legacyCodes = {
    IndexSizeError: ['INDEX_SIZE_ERR', 1], DOMStringSizeError: ['DOMSTRING_SIZE_ERR', 2],
    HierarchyRequestError: ['HIERARCHY_REQUEST_ERR', 3], WrongDocumentError: ['WRONG_DOCUMENT_ERR', 4],
    InvalidCharacterError: ['INVALID_CHARACTER_ERR', 5], NoDataAllowedError: ['NO_DATA_ALLOWED_ERR', 6],
    NoModificationAllowedError: ['NO_MODIFICATION_ALLOWED_ERR', 7], NotFoundError: ['NOT_FOUND_ERR', 8],
    NotSupportedError: ['NOT_SUPPORTED_ERR', 9], InUseAttributeError: ['INUSE_ATTRIBUTE_ERR', 10],
    InvalidStateError: ['INVALID_STATE_ERR', 11], SyntaxError: ['SYNTAX_ERR', 12],
    InvalidModificationError: ['INVALID_MODIFICATION_ERR', 13], NamespaceError: ['NAMESPACE_ERR', 14],
    InvalidAccessError: ['INVALID_ACCESS_ERR', 15], ValidationError: ['VALIDATION_ERR', 16],
    TypeMismatchError: ['TYPE_MISMATCH_ERR', 17], SecurityError: ['SECURITY_ERR', 18],
    NetworkError: ['NETWORK_ERR', 19], AbortError: ['ABORT_ERR', 20], URLMismatchError: ['URL_MISMATCH_ERR', 21],
    QuotaExceededError: ['QUOTA_EXCEEDED_ERR', 22], TimeoutError: ['TIMEOUT_ERR', 23],
    InvalidNodeTypeError: ['INVALID_NODE_TYPE_ERR', 24], DataCloneError: ['DATA_CLONE_ERR', 25],
  };
  const names = new WeakMap();

  class DOMException extends Error {
    constructor(message = '', options = 'Error') {
      super(String(message));
      let name = 'Error';
      if (options !== null && typeof options === 'object') {
        if (options.name !== undefined) name = String(options.name);
      } else if (options !== undefined) {
        name = String(options);
      }
      names.set(this, name);
    }
    get name() {
      const name = names.get(this);
      if (name === undefined) throw new TypeError('Illegal invocation');
      return name;
    }
    get code() {
      const name = names.get(this);
      if (name === undefined) throw new TypeError('Illegal invocation');
      const entry = legacyCodes[name];
      return entry ? entry[1] : 0;
    }
  }
  for (const [constant, code] of Object.values(legacyCodes)) {
    Object.defineProperty(DOMException, constant, { value: code, enumerable: true });
    Object.defineProperty(DOMException.prototype, constant, { value: code, enumerable: true });
  }
  Object.defineProperty(DOMException.prototype, Symbol.toStringTag, { value: 'DOMException', configurable: true });
  Object.defineProperty(globalThis, 'DOMException', { value: DOMException, writable: true, enumerable: false, configurable: true });
  internals.DOMException = DOMException;
}))JS";

inline constexpr std::string_view kAbort = R"JS((function (internals) {
  'use strict';
  // The classes of the modules it needs, as they defined them: a module may be
  // installed after the application replaced their globals.
  const EventTargetBase = internals.EventTarget;
  const EventClass = internals.Event;
  const DOMExceptionClass = internals.DOMException;
  const setTimer = internals.setTimeout;
  const signalState = new WeakMap();
  let constructing = false;

  const stateOf = (signal) => {
    const state = signalState.get(signal);
    if (!state) throw new TypeError('Illegal invocation');
    return state;
  };

  const newSignal = () => {
    constructing = true;
    try {
      return new AbortSignal();
    } finally {
      constructing = false;
    }
  };

  // Aborting twice does nothing; listeners that throw are reported by the
  // dispatch and never reach the caller.
  const signalAbort = (signal, reason) => {
    const state = stateOf(signal);
    if (state.aborted) return;
    state.aborted = true;
    state.reason = reason !== undefined ? reason : new DOMExceptionClass('signal is aborted without reason', 'AbortError');
    signal.dispatchEvent(new EventClass('abort'));
  };

  class AbortSignal extends EventTargetBase {
    constructor() {
      if (!constructing) throw new TypeError('Illegal constructor');
      super();
      signalState.set(this, { aborted: false, reason: undefined, onabort: null, handlerListener: null });
    }
    get aborted() { return stateOf(this).aborted; }
    get reason() { return stateOf(this).reason; }
    throwIfAborted() {
      const state = stateOf(this);
      if (state.aborted) throw state.reason;
    }
    get onabort() { return stateOf(this).onabort; }
    set onabort(handler) {
      const state = stateOf(this);
      state.onabort = typeof handler === 'function' || (typeof handler === 'object' && handler !== null) ? handler : null;
      if (state.onabort && !state.handlerListener) {
        state.handlerListener = (event) => {
          const current = state.onabort;
          if (typeof current === 'function') current.call(this, event);
        };
        this.addEventListener('abort', state.handlerListener);
      }
    }
    static abort(reason) {
      const signal = newSignal();
      signalAbort(signal, reason);
      return signal;
    }
    static timeout(milliseconds) {
      const delay = Number(milliseconds);
      if (!Number.isFinite(delay) || delay < 0)
        throw new TypeError("Failed to execute 'timeout' on 'AbortSignal': Value is outside the 'unsigned long long' value range.");
      const signal = newSignal();
      setTimer(() => signalAbort(signal, new DOMExceptionClass('signal timed out', 'TimeoutError')), Math.trunc(delay));
      return signal;
    }
  }
  Object.defineProperty(AbortSignal.prototype, Symbol.toStringTag, { value: 'AbortSignal', configurable: true });

  const controllerSignals = new WeakMap();
  class AbortController {
    constructor() { controllerSignals.set(this, newSignal()); }
    get signal() {
      const signal = controllerSignals.get(this);
      if (!signal) throw new TypeError('Illegal invocation');
      return signal;
    }
    abort(reason) { signalAbort(this.signal, reason); }
  }
  Object.defineProperty(AbortController.prototype, Symbol.toStringTag, { value: 'AbortController', configurable: true });

  const define = (name, value) =>
    Object.defineProperty(globalThis, name, { value, writable: true, enumerable: false, configurable: true });
  define('AbortSignal', AbortSignal);
  define('AbortController', AbortController);
  internals.AbortSignal = AbortSignal;
  internals.AbortController = AbortController;
}))JS";

inline constexpr std::string_view kEncoding = R"JS((function (internals) {
  'use strict';
  const encode = internals.utf8Encode;
  const encodeInto = internals.utf8EncodeInto;
  const decode = internals.utf8Decode;
  const encodingForLabel = internals.encodingForLabel;
  const decoderOpen = internals.decoderOpen;
  const decoderDecode = internals.decoderDecode;

  class TextEncoder {
    get encoding() { return 'utf-8'; }
    encode(input = '') { return encode(String(input)); }
    encodeInto(source, destination) {
      if (!(destination instanceof Uint8Array))
        throw new TypeError("Failed to execute 'encodeInto' on 'TextEncoder': parameter 2 is not of type 'Uint8Array'.");
      return encodeInto(String(source), destination);
    }
  }
  Object.defineProperty(TextEncoder.prototype, Symbol.toStringTag, { value: 'TextEncoder', configurable: true });

  const decoderState = new WeakMap();
  const stateOf = (decoder) => {
    const state = decoderState.get(decoder);
    if (!state) throw new TypeError('Illegal invocation');
    return state;
  };

  class TextDecoder {
    constructor(label = 'utf-8', options = undefined) {
      const text = String(label);
      const name = encodingForLabel(text);
      if (name === null || name === 'replacement')
        throw new RangeError(`Failed to construct 'TextDecoder': The encoding label provided ('${text}') is invalid.`);
      const settings = options ?? {};
      if (typeof settings !== 'object' && typeof settings !== 'function')
        throw new TypeError("Failed to construct 'TextDecoder': The provided value is not of type 'TextDecoderOptions'.");
      const fatal = !!settings.fatal;
      const ignoreBOM = !!settings.ignoreBOM;
      decoderState.set(this, {
        name,
        // Everything but UTF-8 decodes natively, keeping its own unfinished bytes.
        legacy: name === 'utf-8' ? null : decoderOpen(name),
        fatal,
        ignoreBOM,
        pending: null,
        started: false,
        streaming: false,
      });
    }
    get encoding() { return stateOf(this).name; }
    get fatal() { return stateOf(this).fatal; }
    get ignoreBOM() { return stateOf(this).ignoreBOM; }
    decode(input = undefined, options = undefined) {
      const state = stateOf(this);
      const stream = !!(options && options.stream);
      let bytes;
      if (input === undefined) bytes = new Uint8Array(0);
      else if (input instanceof ArrayBuffer) bytes = new Uint8Array(input);
      else if (ArrayBuffer.isView(input)) bytes = new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
      else throw new TypeError("Failed to execute 'decode' on 'TextDecoder': The provided value is not of type '(ArrayBuffer or ArrayBufferView)'");
      if (state.legacy) {
        // A call after a finished one starts afresh.
        const restart = !state.streaming;
        if (restart) state.started = false;
        state.streaming = stream;
        let text = decoderDecode(state.legacy, bytes, state.fatal, !stream, restart);
        if (!state.started && text.length > 0) {
          const unicode = state.name === 'utf-16le' || state.name === 'utf-16be';
          if (unicode && !state.ignoreBOM && text.charCodeAt(0) === 0xfeff) text = text.slice(1);
          state.started = true;
        }
        return text;
      }
      if (state.pending) {
        const merged = new Uint8Array(state.pending.length + bytes.length);
        merged.set(state.pending);
        merged.set(bytes, state.pending.length);
        bytes = merged;
        state.pending = null;
      }
      let text;
      let consumed;
      try {
        [text, consumed] = decode(bytes, state.fatal, stream);
      } catch (error) {
        state.pending = null;
        state.started = false;
        throw error;
      }
      if (consumed < bytes.length) state.pending = bytes.slice(consumed);
      if (!state.started && text.length > 0) {
        if (!state.ignoreBOM && text.charCodeAt(0) === 0xfeff) text = text.slice(1);
        state.started = true;
      }
      if (!stream) {
        state.pending = null;
        state.started = false;
      }
      return text;
    }
  }
  Object.defineProperty(TextDecoder.prototype, Symbol.toStringTag, { value: 'TextDecoder', configurable: true });

  const define = (name, value) =>
    Object.defineProperty(globalThis, name, { value, writable: true, enumerable: false, configurable: true });
  define('TextEncoder', TextEncoder);
  define('TextDecoder', TextDecoder);
  internals.TextEncoder = TextEncoder;
  internals.TextDecoder = TextDecoder;
}))JS";

inline constexpr std::string_view kConsole = R"JS((function (internals) {
  'use strict';
  const write = internals.consoleLog;
  const TRACE = 0, DEBUG = 1, INFO = 2, WARN = 3, ERROR = 4;
  const identifier = /^[A-Za-z_$][A-Za-z0-9_$]*$/;
  const objectToString = Object.prototype.toString;

  const describeError = (error) => {
    let head;
    try { head = String(error); } catch (e) { head = 'Error'; }
    const stack = typeof error.stack === 'string' ? error.stack.replace(/\s+$/, '') : '';
    return stack ? `${head}\n${stack}` : head;
  };

  const inspect = (value, depth, seen, top) => {
    switch (typeof value) {
      case 'string': return top ? value : JSON.stringify(value);
      case 'number': return Object.is(value, -0) ? '-0' : String(value);
      case 'bigint': return `${value}n`;
      case 'symbol': return value.toString();
      case 'undefined': return 'undefined';
      case 'boolean': return String(value);
      case 'function': return value.name ? `[Function: ${value.name}]` : '[Function (anonymous)]';
    }
    if (value === null) return 'null';
    if (value instanceof Error) return describeError(value);
    if (seen.includes(value)) return '[Circular]';
    if (value instanceof Date) return Number.isNaN(value.getTime()) ? 'Invalid Date' : value.toISOString();
    if (value instanceof RegExp) return String(value);
    if (value instanceof Promise) return 'Promise {}';
    const tag = objectToString.call(value).slice(8, -1);
    if (depth > 2) return Array.isArray(value) ? '[Array]' : `[${tag}]`;
    seen.push(value);
    try {
      const inner = (item) => inspect(item, depth + 1, seen, false);
      if (Array.isArray(value)) {
        return value.length === 0 ? '[]' : `[ ${Array.from(value, inner).join(', ')} ]`;
      }
      if (ArrayBuffer.isView(value) && typeof value.length === 'number') {
        return `${tag}(${value.length}) [ ${Array.from(value, inner).join(', ')} ]`;
      }
      if (value instanceof Map) {
        const items = Array.from(value, ([k, v]) => `${inner(k)} => ${inner(v)}`);
        return `Map(${value.size}) {${items.length ? ` ${items.join(', ')} ` : ''}}`;
      }
      if (value instanceof Set) {
        const items = Array.from(value, inner);
        return `Set(${value.size}) {${items.length ? ` ${items.join(', ')} ` : ''}}`;
      }
      const entries = Object.keys(value).map((key) => {
        let item;
        try { item = inner(value[key]); } catch (e) { item = '[Getter error]'; }
        return `${identifier.test(key) ? key : JSON.stringify(key)}: ${item}`;
      });
      const proto = Object.getPrototypeOf(value);
      const name = proto && proto.constructor && proto.constructor.name;
      const prefix = proto === null ? '[Object: null prototype] ' : (name && name !== 'Object' ? `${name} ` : '');
      return `${prefix}{${entries.length ? ` ${entries.join(', ')} ` : ''}}`;
    } finally {
      seen.pop();
    }
  };

  const show = (value) => {
    try { return inspect(value, 0, [], true); } catch (e) { return '[unprintable]'; }
  };

  const format = (args) => {
    if (args.length === 0) return '';
    let rest = 0;
    let head = '';
    if (typeof args[0] === 'string' && args[0].includes('%')) {
      rest = 1;
      head = args[0].replace(/%([sdifoOjc%])/g, (match, kind) => {
        if (kind === '%') return '%';
        if (rest >= args.length) return match;
        const arg = args[rest++];
        switch (kind) {
          case 's': return typeof arg === 'string' ? arg : show(arg);
          case 'd': case 'i': {
            if (typeof arg === 'bigint') return `${arg}n`;
            const number = Number(arg);
            return String(kind === 'i' ? Math.trunc(number) : number);
          }
          case 'f': return String(Number(arg));
          case 'j': try { return JSON.stringify(arg); } catch (e) { return '[Circular]'; }
          case 'c': return '';
          default: return inspect(arg, 0, [], false);
        }
      });
    }
    const parts = rest ? [head] : [];
    for (let i = rest; i < args.length; i++) parts.push(show(args[i]));
    return parts.join(' ');
  };

  const method = (level) => function (...args) { write(level, format(args)); };
  const console = {
    log: method(INFO),
    info: method(INFO),
    debug: method(DEBUG),
    warn: method(WARN),
    error: method(ERROR),
    trace(...args) {
      const stack = (new Error().stack || '').split('\n').slice(1).join('\n').replace(/\s+$/, '');
      write(DEBUG, `Trace${args.length ? `: ${format(args)}` : ''}${stack ? `\n${stack}` : ''}`);
    },
    assert(condition, ...args) {
      if (!condition) write(ERROR, `Assertion failed${args.length ? `: ${format(args)}` : ''}`);
    },
  };
  Object.defineProperty(globalThis, 'console', { value: console, writable: true, enumerable: false, configurable: true });
}))JS";

}  // namespace vesk::detail::js
