/*
 * Four JavaScript programs are held here as compile-time strings, and running them installs web
 * globals: URL and URLSearchParams, then Blob, File, atob and btoa, then Storage with
 * localStorage, then the Crypto family. The scripts check and convert arguments by WebIDL rules,
 * then pass parsing, encoding, storage and cryptography to native helpers found on internals.
 * Those helpers are read when a script's function is called, so internals must be filled in first.
 * State for URL and Blob objects sits in WeakMaps private to the script, so a method called on a
 * foreign object throws a TypeError instead of reading made-up fields.
 */
#pragma once
// Script halves of the url, buffer, crypto and storage modules. Each source
// evaluates to a function that receives the context's hidden native helpers.
#include <string_view>

namespace vesk::detail::js {

inline constexpr std::string_view kUrl = R"JS((function (internals) {
  'use strict';
  const parseUrl = internals.urlParse;
  const setUrl = internals.urlSet;
  const formParse = internals.urlFormParse;
  const formSerialize = internals.urlFormSerialize;
  const HREF = 0, PROTOCOL = 1, USERNAME = 2, PASSWORD = 3, HOST = 4, HOSTNAME = 5, PORT = 6,
    PATHNAME = 7, SEARCH = 8, HASH = 9, ORIGIN = 10;
  const urlState = new WeakMap();
  const paramsState = new WeakMap();

  const urlOf = (url) => {
    const state = urlState.get(url);
    if (!state) throw new TypeError('Illegal invocation');
    return state;
  };
  const paramsOf = (params) => {
    const state = paramsState.get(params);
    if (!state) throw new TypeError('Illegal invocation');
    return state;
  };
  const required = (count, given, name, what) => {
    if (given < count)
      throw new TypeError(`Failed to execute '${name}' on '${what}': ${count} argument${count > 1 ? 's' : ''} required, but only ${given} present.`);
  };
  // WebIDL USVString: lone surrogates become U+FFFD.
  const usv = (value) => String(value).replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd');

  // Writes the list back into the URL's query (the list's update steps).
  const updateUrl = (state) => {
    if (!state.url) return;
    const owner = urlOf(state.url);
    const serialized = formSerialize(state.list.map((p) => p[0]), state.list.map((p) => p[1]));
    owner.parts = setUrl(owner.parts[HREF], 'search', serialized);
  };

  const iteratorState = new WeakMap();
  const URLSearchParamsIteratorPrototype = Object.create(Object.getPrototypeOf(Object.getPrototypeOf([][Symbol.iterator]())), {
    next: {
      value: function next() {
        const state = iteratorState.get(this);
        if (!state) throw new TypeError('Illegal invocation');
        const list = paramsOf(state.params).list;
        if (state.index >= list.length) return { value: undefined, done: true };
        const [name, value] = list[state.index++];
        const item = state.kind === 'key' ? name : state.kind === 'value' ? value : [name, value];
        return { value: item, done: false };
      },
      writable: true, configurable: true,
    },
    [Symbol.toStringTag]: { value: 'URLSearchParams Iterator', configurable: true },
  });
  const makeIterator = (params, kind) => {
    const iterator = Object.create(URLSearchParamsIteratorPrototype);
    iteratorState.set(iterator, { params, kind, index: 0 });
    return iterator;
  };

  class URLSearchParams {
    constructor(init = '') {
      const state = { list: [], url: null };
      if ((typeof init === 'object' && init !== null) || typeof init === 'function') {
        const method = init[Symbol.iterator];
        if (method !== undefined && method !== null) {
          if (typeof method !== 'function') throw new TypeError("Failed to construct 'URLSearchParams': The object must have a callable @@iterator property.");
          for (const pair of init) {
            if ((typeof pair !== 'object' || pair === null) && typeof pair !== 'function')
              throw new TypeError("Failed to construct 'URLSearchParams': The provided value cannot be converted to a sequence.");
            const items = Array.from(pair);
            if (items.length !== 2) throw new TypeError("Failed to construct 'URLSearchParams': Sequence initializer must only contain pair elements");
            state.list.push([usv(items[0]), usv(items[1])]);
          }
        } else {
          for (const key of Reflect.ownKeys(init)) {
            if (typeof key === 'symbol') continue;
            const descriptor = Reflect.getOwnPropertyDescriptor(init, key);
            if (descriptor && descriptor.enumerable) state.list.push([usv(key), usv(init[key])]);
          }
        }
      } else {
        let text = usv(init);
        if (text.startsWith('?')) text = text.slice(1);
        state.list = formParse(text);
      }
      paramsState.set(this, state);
    }
    get size() { return paramsOf(this).list.length; }
    append(name, value) {
      const state = paramsOf(this);
      required(2, arguments.length, 'append', 'URLSearchParams');
      state.list.push([usv(name), usv(value)]);
      updateUrl(state);
    }
    delete(name, value = undefined) {
      const state = paramsOf(this);
      required(1, arguments.length, 'delete', 'URLSearchParams');
      const key = usv(name);
      const match = value === undefined ? null : usv(value);
      state.list = state.list.filter((p) => !(p[0] === key && (match === null || p[1] === match)));
      updateUrl(state);
    }
    get(name) {
      const state = paramsOf(this);
      required(1, arguments.length, 'get', 'URLSearchParams');
      const key = usv(name);
      const found = state.list.find((p) => p[0] === key);
      return found ? found[1] : null;
    }
    getAll(name) {
      const state = paramsOf(this);
      required(1, arguments.length, 'getAll', 'URLSearchParams');
      const key = usv(name);
      return state.list.filter((p) => p[0] === key).map((p) => p[1]);
    }
    has(name, value = undefined) {
      const state = paramsOf(this);
      required(1, arguments.length, 'has', 'URLSearchParams');
      const key = usv(name);
      const match = value === undefined ? null : usv(value);
      return state.list.some((p) => p[0] === key && (match === null || p[1] === match));
    }
    set(name, value) {
      const state = paramsOf(this);
      required(2, arguments.length, 'set', 'URLSearchParams');
      const key = usv(name);
      const text = usv(value);
      const index = state.list.findIndex((p) => p[0] === key);
      if (index < 0) {
        state.list.push([key, text]);
      } else {
        state.list[index][1] = text;
        state.list = state.list.filter((p, i) => i <= index || p[0] !== key);
      }
      updateUrl(state);
    }
    sort() {
      const state = paramsOf(this);
      // Stable, by UTF-16 code units of the names.
      const indexed = state.list.map((p, i) => [p, i]);
      indexed.sort((a, b) => (a[0][0] < b[0][0] ? -1 : a[0][0] > b[0][0] ? 1 : a[1] - b[1]));
      state.list = indexed.map((e) => e[0]);
      updateUrl(state);
    }
    forEach(callback, thisArg = undefined) {
      const state = paramsOf(this);
      if (typeof callback !== 'function')
        throw new TypeError("Failed to execute 'forEach' on 'URLSearchParams': The callback provided as parameter 1 is not a function.");
      for (let i = 0; i < state.list.length; i++) {
        const [name, value] = state.list[i];
        callback.call(thisArg, value, name, this);
      }
    }
    keys() { paramsOf(this); return makeIterator(this, 'key'); }
    values() { paramsOf(this); return makeIterator(this, 'value'); }
    entries() { paramsOf(this); return makeIterator(this, 'key+value'); }
    toString() {
      const list = paramsOf(this).list;
      return formSerialize(list.map((p) => p[0]), list.map((p) => p[1]));
    }
  }
  Object.defineProperty(URLSearchParams.prototype, Symbol.iterator, {
    value: URLSearchParams.prototype.entries, writable: true, configurable: true,
  });
  Object.defineProperty(URLSearchParams.prototype, Symbol.toStringTag, { value: 'URLSearchParams', configurable: true });

  const linkParams = (url, state) => {
    const params = new URLSearchParams(state.parts[SEARCH]);
    paramsOf(params).url = url;
    state.params = params;
  };

  const setField = (url, field, value) => {
    const state = urlOf(url);
    state.parts = setUrl(state.parts[HREF], field, String(value));
    return state;
  };

  class URL {
    constructor(url, base = undefined) {
      if (arguments.length < 1) throw new TypeError("Failed to construct 'URL': 1 argument required, but only 0 present.");
      const parts = parseUrl(String(url), base === undefined ? undefined : String(base));
      if (parts === null) throw new TypeError(`Failed to construct 'URL': Invalid URL`);
      const state = { parts, params: null };
      urlState.set(this, state);
      linkParams(this, state);
    }
    static canParse(url, base = undefined) {
      required(1, arguments.length, 'canParse', 'URL');
      return parseUrl(String(url), base === undefined ? undefined : String(base)) !== null;
    }
    static parse(url, base = undefined) {
      required(1, arguments.length, 'parse', 'URL');
      try {
        return new URL(url, base);
      } catch (error) {
        return null;
      }
    }
    get href() { return urlOf(this).parts[HREF]; }
    set href(value) {
      const state = urlOf(this);
      const parts = parseUrl(String(value), undefined);
      if (parts === null) throw new TypeError(`Failed to set the 'href' property on 'URL': Invalid URL`);
      state.parts = parts;
      paramsOf(state.params).list = formParse(parts[SEARCH].slice(1));
    }
    get origin() { return urlOf(this).parts[ORIGIN]; }
    get protocol() { return urlOf(this).parts[PROTOCOL]; }
    set protocol(value) { setField(this, 'protocol', value); }
    get username() { return urlOf(this).parts[USERNAME]; }
    set username(value) { setField(this, 'username', value); }
    get password() { return urlOf(this).parts[PASSWORD]; }
    set password(value) { setField(this, 'password', value); }
    get host() { return urlOf(this).parts[HOST]; }
    set host(value) { setField(this, 'host', value); }
    get hostname() { return urlOf(this).parts[HOSTNAME]; }
    set hostname(value) { setField(this, 'hostname', value); }
    get port() { return urlOf(this).parts[PORT]; }
    set port(value) { setField(this, 'port', value); }
    get pathname() { return urlOf(this).parts[PATHNAME]; }
    set pathname(value) { setField(this, 'pathname', value); }
    get search() { return urlOf(this).parts[SEARCH]; }
    set search(value) {
      const state = setField(this, 'search', value);
      paramsOf(state.params).list = formParse(state.parts[SEARCH].slice(1));
    }
    get searchParams() { return urlOf(this).params; }
    get hash() { return urlOf(this).parts[HASH]; }
    set hash(value) { setField(this, 'hash', value); }
    toString() { return urlOf(this).parts[HREF]; }
    toJSON() { return urlOf(this).parts[HREF]; }
  }
  Object.defineProperty(URL.prototype, Symbol.toStringTag, { value: 'URL', configurable: true });

  const define = internals.defineGlobal;
  define('URL', URL);
  define('URLSearchParams', URLSearchParams);
}))JS";

// A Blob is a record of bytes and type in blobState. The bytes must not change once the record is
// built, since a cloned blob shares the same array as its source. For that reason arrayBuffer,
// bytes and stream hand out copies; returning the stored array would let a caller alter every blob
// that shares it. makeFile stores the array it is given without copying and takes the type as it
// stands, so its caller must not write to the array afterwards and must pass a type that is
// already normalized.
inline constexpr std::string_view kBuffer = R"JS((function (internals) {
  'use strict';
  const DOMExceptionClass = internals.DOMException;
  const base64Encode = internals.base64Encode;
  const base64Decode = internals.base64Decode;
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();
  const blobState = new WeakMap();

  const stateOf = (blob) => {
    const state = blobState.get(blob);
    if (!state) throw new TypeError('Illegal invocation');
    return state;
  };
  // A type is kept lower-cased only when it is printable ASCII.
  const normalizeType = (type) => (/^[\x20-\x7e]*$/.test(type) ? type.toLowerCase() : '');
  // WebIDL [Clamp] long long: NaN is 0, the rest clamped and rounded half to even.
  const clampLongLong = (value) => {
    let number = Number(value);
    if (Number.isNaN(number)) return 0;
    number = Math.min(Math.max(number, -(2 ** 63)), 2 ** 63 - 1);
    const floor = Math.floor(number);
    const fraction = number - floor;
    if (fraction < 0.5) return floor + 0;
    if (fraction > 0.5) return floor + 1;
    return floor % 2 === 0 ? floor + 0 : floor + 1;
  };
  // The bytes a stream hands out per read: only one such chunk is queued
  // beyond what the reader took.
  const streamChunkSize = internals.blobStreamChunkSize;
  let adopted = null;
  const makeBlob = (bytes, type) => {
    adopted = { bytes, type };
    try {
      return new Blob();
    } finally {
      adopted = null;
    }
  };

  class Blob {
    constructor(blobParts = undefined, options = undefined) {
      if (adopted) {
        blobState.set(this, adopted);
        return;
      }
      const settings = options ?? {};
      if (typeof settings !== 'object' && typeof settings !== 'function')
        throw new TypeError("Failed to construct 'Blob': The provided value is not of type 'BlobPropertyBag'.");
      const endings = settings.endings === undefined ? 'transparent' : String(settings.endings);
      if (endings !== 'transparent' && endings !== 'native')
        throw new TypeError(`Failed to construct 'Blob': The provided value '${endings}' is not a valid enum value of type EndingType.`);
      const type = settings.type === undefined ? '' : normalizeType(String(settings.type));
      const chunks = [];
      if (blobParts !== undefined) {
        if (blobParts === null || (typeof blobParts !== 'object' && typeof blobParts !== 'function') ||
            typeof blobParts[Symbol.iterator] !== 'function')
          throw new TypeError("Failed to construct 'Blob': The provided value cannot be converted to a sequence.");
        for (const part of blobParts) {
          if (part instanceof ArrayBuffer) chunks.push(new Uint8Array(part.slice(0)));
          else if (ArrayBuffer.isView(part)) chunks.push(new Uint8Array(part.buffer.slice(part.byteOffset, part.byteOffset + part.byteLength)));
          else if (blobState.has(part)) chunks.push(blobState.get(part).bytes);
          else {
            let text = String(part);
            if (endings === 'native') text = text.replace(/\r\n|\r/g, '\n');
            chunks.push(encoder.encode(text));
          }
        }
      }
      const bytes = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0));
      let offset = 0;
      for (const chunk of chunks) {
        bytes.set(chunk, offset);
        offset += chunk.length;
      }
      blobState.set(this, { bytes, type });
    }
    get size() { return stateOf(this).bytes.length; }
    get type() { return stateOf(this).type; }
    slice(start = undefined, end = undefined, contentType = undefined) {
      const { bytes } = stateOf(this);
      const size = bytes.length;
      const relative = (value, fallback) => {
        if (value === undefined) return fallback;
        const number = clampLongLong(value);
        return number < 0 ? Math.max(size + number, 0) : Math.min(number, size);
      };
      const from = relative(start, 0);
      const to = relative(end, size);
      const type = contentType === undefined ? '' : normalizeType(String(contentType));
      return makeBlob(bytes.slice(from, Math.max(to, from)), type);
    }
    arrayBuffer() {
      try { return Promise.resolve(stateOf(this).bytes.slice().buffer); } catch (error) { return Promise.reject(error); }
    }
    bytes() {
      try { return Promise.resolve(stateOf(this).bytes.slice()); } catch (error) { return Promise.reject(error); }
    }
    text() {
      try { return Promise.resolve(decoder.decode(stateOf(this).bytes)); } catch (error) { return Promise.reject(error); }
    }
    stream() {
      const { bytes } = stateOf(this);
      let offset = 0;
      // Pulled on demand: a copy of each chunk, since the reader owns what it gets.
      return new internals.ReadableStream({
        type: 'bytes',
        pull: (controller) => {
          if (offset >= bytes.length) {
            controller.close();
            return;
          }
          const end = Math.min(offset + streamChunkSize, bytes.length);
          controller.enqueue(bytes.slice(offset, end));
          offset = end;
          if (offset >= bytes.length) controller.close();
        },
      }, { highWaterMark: 0 });
    }
  }
  Object.defineProperty(Blob.prototype, Symbol.toStringTag, { value: 'Blob', configurable: true });

  const fileState = new WeakMap();
  const fileOf = (file) => {
    const state = fileState.get(file);
    if (!state) throw new TypeError('Illegal invocation');
    return state;
  };
  class File extends Blob {
    constructor(fileBits, fileName, options = undefined) {
      if (arguments.length < 2)
        throw new TypeError(`Failed to construct 'File': 2 arguments required, but only ${arguments.length} present.`);
      super(fileBits, options);
      const settings = options ?? {};
      // WebIDL long long: truncated, and 0 for NaN or an infinity.
      const given = settings.lastModified === undefined ? Date.now() : Number(settings.lastModified);
      const lastModified = Number.isFinite(given) ? Math.trunc(given) + 0 : 0;
      fileState.set(this, { name: String(fileName), lastModified });
    }
    get name() { return fileOf(this).name; }
    get lastModified() { return fileOf(this).lastModified; }
    get webkitRelativePath() { fileOf(this); return ''; }
  }
  Object.defineProperty(File.prototype, Symbol.toStringTag, { value: 'File', configurable: true });
  const makeFile = (bytes, name, type, lastModified) => {
    const file = Reflect.construct(File, [[], name, { lastModified }]);
    const state = stateOf(file);
    state.bytes = bytes;
    state.type = type;
    return file;
  };
  internals.makeFile = makeFile;
  if (internals.cloneHooks) {
    internals.cloneHooks.push({
      test: (value) => blobState.has(value),
      clone: (value) => {
        const state = blobState.get(value);
        if (fileState.has(value)) {
          const file = fileState.get(value);
          return makeFile(state.bytes, file.name, state.type, file.lastModified);
        }
        return makeBlob(state.bytes, state.type);
      },
    });
  }

  const invalidCharacter = (message) => new DOMExceptionClass(message, 'InvalidCharacterError');
  function atob(data) {
    if (arguments.length < 1) throw new TypeError("Failed to execute 'atob': 1 argument required, but only 0 present.");
    let text = String(data).replace(/[\t\n\f\r ]/g, '');
    if (text.length % 4 === 0) text = text.replace(/==?$/, '');
    if (text.length % 4 === 1 || /[^A-Za-z0-9+/]/.test(text))
      throw invalidCharacter("Failed to execute 'atob': The string to be decoded is not correctly encoded.");
    const bytes = base64Decode(text + '='.repeat((4 - (text.length % 4)) % 4));
    if (bytes === null) throw invalidCharacter("Failed to execute 'atob': The string to be decoded is not correctly encoded.");
    let out = '';
    for (let i = 0; i < bytes.length; i += 8192) out += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    return out;
  }
  function btoa(data) {
    if (arguments.length < 1) throw new TypeError("Failed to execute 'btoa': 1 argument required, but only 0 present.");
    const text = String(data);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) {
      const code = text.charCodeAt(i);
      if (code > 0xff)
        throw invalidCharacter("Failed to execute 'btoa': The string to be encoded contains characters outside of the Latin1 range.");
      bytes[i] = code;
    }
    return base64Encode(bytes);
  }

  const define = internals.defineGlobal;
  define('Blob', Blob);
  define('File', File);
  define('atob', atob);
  define('btoa', btoa);
}))JS";

// There is a single Storage object. The constructing flag lets the script's own new Storage
// through, and the finally clause resets it so later calls from scripts throw 'Illegal
// constructor'. check compares the receiver with that one instance, so even an object that
// inherits from Storage.prototype is refused. Entries are held behind the native helpers and not
// on the object, so ordinary property assignment on it does not reach the store.
inline constexpr std::string_view kStorage = R"JS((function (internals) {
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
}))JS";

// CryptoKey must already be a global when this function runs, since its prototype is extended
// straight away. The constants TYPE to USAGES index the array returned by cryptoKeyInfo and must
// match its order. The algorithm and usages getters cache their result per key, so repeated reads
// return the same object, but usableKey asks keyInfo again and does not consult those caches. It
// checks the algorithm before the usage: an HMAC key imported with only 'sign' fails in verify
// with InvalidAccessError.
inline constexpr std::string_view kCrypto = R"JS((function (internals) {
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
        const usages = [];
        for (const usage of Array.from(keyUsages, String)) {
          if (!allowedUsages[name].includes(usage)) throw failure(`Cannot create a key with the usage '${usage}'`, 'SyntaxError');
          if (!usages.includes(usage)) usages.push(usage);
        }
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
}))JS";

}  // namespace vesk::detail::js
