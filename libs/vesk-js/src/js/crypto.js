(function (internals) {
  'use strict';
  const DOMExceptionClass = internals.DOMException;
  const CryptoKeyClass = globalThis.CryptoKey;  // registered by the host just before
  const keyInfo = internals.cryptoKeyInfo;
  const randomFill = internals.cryptoRandomFill;
  const randomUUID = internals.cryptoRandomUUID;
  const native = {
    digest: internals.subtleDigest, importKey: internals.subtleImportKey, exportKey: internals.subtleExportKey,
    sign: internals.subtleSign, verify: internals.subtleVerify, aesGcm: internals.subtleAesGcm,
  };
  const TYPE = 0, EXTRACTABLE = 1, ALGORITHM = 2, HASH = 3, CURVE = 4, BITS = 5, USAGES = 6;
  const failure = (message, name) => new DOMExceptionClass(message, name);
  let constructing = false;

  const supported = {
    digest: ['SHA-1', 'SHA-256', 'SHA-384', 'SHA-512'],
    importKey: ['HMAC', 'AES-GCM', 'Ed25519', 'ECDSA'],
    sign: ['HMAC'],
    verify: ['HMAC', 'Ed25519', 'ECDSA'],
    encrypt: ['AES-GCM'],
    decrypt: ['AES-GCM'],
  };
  const allowedUsages = {
    HMAC: ['sign', 'verify'],
    'AES-GCM': ['encrypt', 'decrypt', 'wrapKey', 'unwrapKey'],
    Ed25519: ['verify'],
    ECDSA: ['verify'],
  };
  const canonical = new Map(Object.values(supported).flat().map((name) => [name.toLowerCase(), name]));

  const normalize = (algorithm, operation) => {
    let name;
    let params = {};
    if (typeof algorithm === 'string') {
      name = algorithm;
    } else if ((typeof algorithm === 'object' && algorithm !== null) || typeof algorithm === 'function') {
      if (algorithm.name === undefined) throw new TypeError("Failed to normalize algorithm: 'name' is missing");
      name = String(algorithm.name);
      params = algorithm;
    } else {
      name = String(algorithm);
    }
    const found = canonical.get(name.toLowerCase());
    if (!found || !supported[operation].includes(found)) throw failure('Unrecognized algorithm name', 'NotSupportedError');
    return { name: found, params };
  };
  const hashOf = (params) => {
    if (params.hash === undefined) throw new TypeError("Failed to normalize algorithm: 'hash' is missing");
    return normalize(params.hash, 'digest').name;
  };
  const bytes = (data, what) => {
    if (data instanceof ArrayBuffer) return new Uint8Array(data);
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    throw new TypeError(`${what} is not of type '(ArrayBuffer or ArrayBufferView)'`);
  };
  const infoOf = (key) => {
    if (!(key instanceof CryptoKeyClass)) throw new TypeError("parameter is not of type 'CryptoKey'");
    return keyInfo(key);
  };
  const usableKey = (key, algorithm, usage) => {
    const info = infoOf(key);
    if (info[ALGORITHM] !== algorithm) throw failure('The key is not of the requested algorithm', 'InvalidAccessError');
    if (!info[USAGES].includes(usage)) throw failure(`The key does not allow '${usage}'`, 'InvalidAccessError');
    return info;
  };
  // Web Crypto reports every failure through the promise.
  const settle = (work) => {
    try {
      return work();
    } catch (error) {
      return Promise.reject(error);
    }
  };

  const algorithmCache = new WeakMap();
  const KEY_USAGE_ORDER = ['encrypt', 'decrypt', 'sign', 'verify', 'deriveKey', 'deriveBits', 'wrapKey', 'unwrapKey'];
  const usagesCache = new WeakMap();
  Object.defineProperties(CryptoKeyClass.prototype, {
    type: { get() { return infoOf(this)[TYPE]; }, configurable: true },
    extractable: { get() { return infoOf(this)[EXTRACTABLE]; }, configurable: true },
    algorithm: {
      get() {
        const info = infoOf(this);
        let algorithm = algorithmCache.get(this);
        if (!algorithm) {
          algorithm = { name: info[ALGORITHM] };
          if (info[ALGORITHM] === 'HMAC') { algorithm.hash = { name: info[HASH] }; algorithm.length = info[BITS]; }
          if (info[ALGORITHM] === 'AES-GCM') algorithm.length = info[BITS];
          if (info[ALGORITHM] === 'ECDSA') algorithm.namedCurve = info[CURVE];
          algorithmCache.set(this, algorithm);
        }
        return algorithm;
      },
      configurable: true,
    },
    usages: {
      get() {
        const info = infoOf(this);
        let usages = usagesCache.get(this);
        if (!usages) { usages = info[USAGES]; usagesCache.set(this, usages); }
        return usages;
      },
      configurable: true,
    },
    [Symbol.toStringTag]: { value: 'CryptoKey', configurable: true },
  });

  // WebIDL [EnforceRange] octet: a value that is not a whole number in range is a TypeError.
  const enforceOctet = (value, member) => {
    const number = Number(value);
    if (!Number.isFinite(number)) throw new TypeError(`Failed to normalize algorithm: '${member}' is not a finite number`);
    const whole = Math.trunc(number);
    if (whole < 0 || whole > 255) throw new TypeError(`Failed to normalize algorithm: '${member}' is outside the range [0, 255]`);
    return whole + 0;
  };
  const aesGcm = (encrypt, algorithm, key, data) => {
    const { name, params } = normalize(algorithm, encrypt ? 'encrypt' : 'decrypt');
    if (params.iv === undefined) throw new TypeError("Failed to normalize algorithm: 'iv' is missing");
    const iv = bytes(params.iv, 'iv');
    const additional = params.additionalData === undefined ? new Uint8Array(0) : bytes(params.additionalData, 'additionalData');
    const tagLength = params.tagLength === undefined ? 128 : enforceOctet(params.tagLength, 'tagLength');
    if (![32, 64, 96, 104, 112, 120, 128].includes(tagLength)) throw failure('The tag length is invalid', 'OperationError');
    usableKey(key, name, encrypt ? 'encrypt' : 'decrypt');
    return native.aesGcm(encrypt, key, iv, additional, tagLength, bytes(data, 'data'));
  };

  class SubtleCrypto {
    constructor() {
      if (!constructing) throw new TypeError('Illegal constructor');
    }
    digest(algorithm, data) {
      return settle(() => native.digest(normalize(algorithm, 'digest').name, bytes(data, 'data')));
    }
    importKey(format, keyData, algorithm, extractable, keyUsages) {
      return settle(() => {
        const kind = String(format);
        if (kind !== 'raw' && kind !== 'jwk') throw failure(`The key format '${kind}' is not supported`, 'NotSupportedError');
        const { name, params } = normalize(algorithm, 'importKey');
        let data;
        if (kind === 'jwk') {
          if (typeof keyData !== 'object' || keyData === null || ArrayBuffer.isView(keyData) || keyData instanceof ArrayBuffer)
            throw new TypeError("Key data must be a JsonWebKey for the 'jwk' format");
          data = keyData;
        } else {
          data = bytes(keyData, 'keyData');
        }
        const hash = name === 'HMAC' ? hashOf(params) : '';
        let curve = '';
        if (name === 'ECDSA') {
          if (params.namedCurve === undefined) throw new TypeError("Failed to normalize algorithm: 'namedCurve' is missing");
          curve = String(params.namedCurve);
        }
        const length = name === 'HMAC' && params.length !== undefined ? Number(params.length) : undefined;
        const given = Array.from(keyUsages, String);
        for (const usage of given)
          if (!allowedUsages[name].includes(usage)) throw failure(`Cannot create a key with the usage '${usage}'`, 'SyntaxError');
        // Each usage once, in the standard's order of usages, whatever order they came in.
        const usages = KEY_USAGE_ORDER.filter((usage) => given.includes(usage));
        if ((name === 'HMAC' || name === 'AES-GCM') && usages.length === 0)
          throw failure('Usages cannot be empty when creating a key.', 'SyntaxError');
        return native.importKey(kind, data, name, hash, curve, length, !!extractable, usages);
      });
    }
    exportKey(format, key) {
      return settle(() => {
        const kind = String(format);
        if (kind !== 'raw' && kind !== 'jwk') throw failure(`The key format '${kind}' is not supported`, 'NotSupportedError');
        infoOf(key);
        return native.exportKey(kind, key);
      });
    }
    sign(algorithm, key, data) {
      return settle(() => {
        const { name } = normalize(algorithm, 'sign');
        usableKey(key, name, 'sign');
        return native.sign(key, bytes(data, 'data'));
      });
    }
    verify(algorithm, key, signature, data) {
      return settle(() => {
        const { name, params } = normalize(algorithm, 'verify');
        const hash = name === 'ECDSA' ? hashOf(params) : '';
        usableKey(key, name, 'verify');
        return native.verify(key, hash, bytes(signature, 'signature'), bytes(data, 'data'));
      });
    }
    encrypt(algorithm, key, data) { return settle(() => aesGcm(true, algorithm, key, data)); }
    decrypt(algorithm, key, data) { return settle(() => aesGcm(false, algorithm, key, data)); }
  }
  Object.defineProperty(SubtleCrypto.prototype, Symbol.toStringTag, { value: 'SubtleCrypto', configurable: true });

  const integerArrays = [Int8Array, Uint8Array, Uint8ClampedArray, Int16Array, Uint16Array, Int32Array, Uint32Array,
    BigInt64Array, BigUint64Array];
  const subtle = (() => { constructing = true; try { return new SubtleCrypto(); } finally { constructing = false; } })();

  class Crypto {
    constructor() {
      if (!constructing) throw new TypeError('Illegal constructor');
    }
    get subtle() { return subtle; }
    getRandomValues(array) {
      if (!integerArrays.some((type) => array instanceof type))
        throw failure("The provided ArrayBufferView is not an integer array type", 'TypeMismatchError');
      if (array.byteLength > 65536)
        throw failure(`The ArrayBufferView's byte length (${array.byteLength}) exceeds the number of bytes of entropy available via this API (65536).`, 'QuotaExceededError');
      return randomFill(array);
    }
    randomUUID() { return randomUUID(); }
  }
  Object.defineProperty(Crypto.prototype, Symbol.toStringTag, { value: 'Crypto', configurable: true });
  const crypto = (() => { constructing = true; try { return new Crypto(); } finally { constructing = false; } })();

  const define = internals.defineGlobal;
  define('CryptoKey', CryptoKeyClass);  // registered enumerable by the host
  define('Crypto', Crypto);
  define('SubtleCrypto', SubtleCrypto);
  define('crypto', crypto);
})