(function (internals) {
  'use strict';
  const DOMExceptionClass = internals.DOMException;
  const available = internals.storageAvailable;
  const native = {
    get: internals.storageGet, set: internals.storageSet, remove: internals.storageRemove,
    clear: internals.storageClear, key: internals.storageKey,
  };
  const required = (count, given, name) => {
    if (given < count)
      throw new TypeError(`Failed to execute '${name}' on 'Storage': ${count} argument${count > 1 ? 's' : ''} required, but only ${given} present.`);
  };
  let constructing = false;
  let instance = null;
  const check = (storage) => {
    if (storage !== instance) throw new TypeError('Illegal invocation');
  };

  class Storage {
    constructor() {
      if (!constructing) throw new TypeError('Illegal constructor');
    }
    get length() { check(this); return native.key(-1); }
    key(index) {
      check(this);
      required(1, arguments.length, 'key');
      return native.key(Number(index) >>> 0);
    }
    getItem(key) {
      check(this);
      required(1, arguments.length, 'getItem');
      return native.get(String(key));
    }
    setItem(key, value) {
      check(this);
      required(2, arguments.length, 'setItem');
      const name = String(key);
      if (!native.set(name, String(value)))
        throw new DOMExceptionClass(`Failed to execute 'setItem' on 'Storage': Setting the value of '${name}' exceeded the quota.`, 'QuotaExceededError');
    }
    removeItem(key) {
      check(this);
      required(1, arguments.length, 'removeItem');
      native.remove(String(key));
    }
    clear() { check(this); native.clear(); }
  }
  Object.defineProperty(Storage.prototype, Symbol.toStringTag, { value: 'Storage', configurable: true });
  constructing = true;
  try {
    instance = new Storage();
  } finally {
    constructing = false;
  }

  internals.defineGlobal('Storage', Storage);
  Object.defineProperty(globalThis, 'localStorage', {
    get() {
      if (!available()) throw new DOMExceptionClass('localStorage is not available in this context.', 'SecurityError');
      return instance;
    },
    enumerable: false,
    configurable: true,
  });
})