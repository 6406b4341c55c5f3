(function (internals, platformPrototypes, cloneHooks, detach, byteLength) {
  'use strict';
  // The structured clone algorithm (see builtins.js), read and evaluated at
  // the first clone: most contexts never clone.
  let typedArrayTag, typedArrays, errorTypes, refused;
  const makeTables = () => {
    typedArrayTag = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), Symbol.toStringTag).get;
    typedArrays = new Map([Int8Array, Uint8Array, Uint8ClampedArray, Int16Array, Uint16Array, Int32Array,
      Uint32Array, Float32Array, Float64Array, BigInt64Array, BigUint64Array].map((type) => [type.name, type]));
    errorTypes = new Map([Error, EvalError, RangeError, ReferenceError, SyntaxError, TypeError, URIError]
      .map((type) => [type.name, type]));
    refused = [Promise, WeakMap, WeakSet].concat(typeof WeakRef === 'function' ? [WeakRef] : []);
  };
  const dataCloneError = (message) =>
    (internals.DOMException ? new internals.DOMException(message, 'DataCloneError') : new TypeError(message));
  const cloneError = (what) => dataCloneError(`${what} could not be cloned.`);
  const isPlatformObject = (value) => {
    for (let p = Object.getPrototypeOf(value); p !== null && p !== Object.prototype; p = Object.getPrototypeOf(p))
      if (platformPrototypes.has(p)) return true;
    return false;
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
      // The name if it is one of the standard errors', the message only
      // from an own data property.
      const type = errorTypes.get(value.name) || Error;
      const message = Object.getOwnPropertyDescriptor(value, 'message');
      out = keep(message && 'value' in message ? new type(String(message.value)) : new type());
      if (typeof value.stack === 'string')
        Object.defineProperty(out, 'stack', { value: value.stack, writable: true, configurable: true });
      return out;
    }
    for (const hook of cloneHooks) if (hook.test(value)) return keep(hook.clone(value));
    if (isPlatformObject(value)) throw cloneError(Object.prototype.toString.call(value));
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
  const isDetached = (buffer) => {
    if (byteLength.call(buffer) !== 0) return false;
    try { new Uint8Array(buffer); return false; } catch (e) { return true; }
  };
  // structuredClone's steps after its count of arguments was checked.
  return function structuredClone(value, options) {
    if (!typedArrays) makeTables();
    if (options !== undefined && options !== null && typeof options !== 'object' && typeof options !== 'function')
      throw new TypeError("Failed to execute 'structuredClone': The provided value is not of type 'StructuredSerializeOptions'.");
    const given = options == null || options.transfer === undefined ? [] : Array.from(options.transfer);
    // A transferred buffer's clone takes its bytes and the source is
    // detached, once the whole value was cloned.
    const memory = new Map();
    for (const item of given) {
      if ((typeof item !== 'object' || item === null) && typeof item !== 'function')
        throw new TypeError("Failed to execute 'structuredClone': Value in the transfer list is not an object.");
      if (!(item instanceof ArrayBuffer))
        throw dataCloneError(`${Object.prototype.toString.call(item)} could not be transferred.`);
      if (memory.has(item)) throw dataCloneError('An ArrayBuffer is listed twice in the transfer list.');
      if (isDetached(item)) throw dataCloneError('An ArrayBuffer in the transfer list is detached.');
      memory.set(item, null);
    }
    for (const item of given) memory.set(item, item.slice(0));
    const out = clone(value, memory);
    for (const item of given) detach(item);
    return out;
  };
})