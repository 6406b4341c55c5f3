(function (internals) {
  'use strict';
  const define = (target, name, value) =>
    Object.defineProperty(target, name, { value, writable: true, enumerable: false, configurable: true });
  const toIntegerOrInfinity = (value) => {
    const number = Number(value);
    if (Number.isNaN(number) || number === 0) return 0;
    if (!Number.isFinite(number)) return number;
    return Math.trunc(number);
  };

  // The prototypes of the interfaces modules define (defineGlobal below).
  const platformPrototypes = new Set();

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
    // serializable classes to internals.cloneHooks (Blob). The instances of
    // every other class a module defines as a global are platform objects
    // that cannot be cloned.
    const cloneHooks = [];
    internals.cloneHooks = cloneHooks;
    const detach = internals.detachArrayBuffer;
    const byteLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;
    // The algorithm itself is a script of its own (clone.js), read at the
    // first clone: most contexts never clone.
    let cloneWith;
    define(globalThis, 'structuredClone', function structuredClone(value, options = undefined) {
      if (arguments.length === 0)
        throw new TypeError("Failed to execute 'structuredClone': 1 argument required, but only 0 present.");
      if (!cloneWith) cloneWith = internals.makeClone(platformPrototypes, cloneHooks, detach, byteLength);
      return cloneWith(value, options);
    });
  }

  // As the context was made, for the modules' own clones.
  internals.structuredClone = globalThis.structuredClone;

  if (typeof globalThis.queueMicrotask !== 'function') {
    define(globalThis, 'queueMicrotask', internals.queueMicrotask);
  }

  // The context's clock: milliseconds since its time origin, on the steady
  // clock, so a change of the wall clock never moves it (performance.now,
  // Event.timeStamp).
  const steady = internals.consoleClock;
  const clockStart = steady();
  internals.timeOrigin = Date.now();
  internals.highResNow = () => steady() - clockStart;

  define(globalThis, 'Vesk', { version: internals.veskVersion, revision: internals.veskRevision });
  // An interface's operations and attributes are enumerable, on its
  // prototype and as static members, where a class body makes them hidden.
  const expose = (type) => {
    const skip = { [true]: ['constructor'], [false]: ['length', 'name', 'prototype'] };
    for (const target of [type.prototype, type]) {
      const skipped = skip[target === type.prototype];
      for (const key of Object.getOwnPropertyNames(target)) {
        if (skipped.includes(key)) continue;
        const descriptor = Object.getOwnPropertyDescriptor(target, key);
        if (!descriptor.enumerable && descriptor.configurable) Object.defineProperty(target, key, { enumerable: true });
      }
    }
  };
  // Modules define their globals as the web does: writable, configurable,
  // not enumerable.
  internals.defineGlobal = (name, value) => {
    if (typeof value === 'function' && value.prototype && /^[A-Z]/.test(name)) {
      platformPrototypes.add(value.prototype);
      expose(value);
    }
    define(globalThis, name, value);
  };
})