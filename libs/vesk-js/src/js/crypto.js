(function (internals) {
  'use strict';
  const DOMExceptionClass = internals.DOMException;
  const CryptoKeyClass = globalThis.CryptoKey;  // registered by the host just before
  const keyInfo = internals.cryptoKeyInfo;
  const randomFill = internals.cryptoRandomFill;
  const randomUUID = internals.cryptoRandomUUID;
  const native = {
    digest: internals.subtleDigest, importKey: internals.subtleImportKey, exportKey: internals.subtleExportKey,
    generateKey: internals.subtleGenerateKey, operate: internals.subtleOperate, clone: internals.cryptoKeyClone,
  };
  const encoder = new internals.TextEncoder();
  const decoder = new internals.TextDecoder();
  const TYPE = 0, EXTRACTABLE = 1, ALGORITHM = 2, HASH = 3, CURVE = 4, BITS = 5, USAGES = 6, MODULUS = 7, EXPONENT = 8;
  const failure = (message, name) => new DOMExceptionClass(message, name);
  let constructing = false;

  const HASHES = ['SHA-1', 'SHA-256', 'SHA-384', 'SHA-512'];
  const AES = ['AES-GCM', 'AES-CBC', 'AES-CTR', 'AES-KW'];
  const RSA = ['RSASSA-PKCS1-v1_5', 'RSA-PSS', 'RSA-OAEP'];
  const SIGNING = ['HMAC', 'ECDSA', 'RSASSA-PKCS1-v1_5', 'RSA-PSS', 'Ed25519'];
  const CIPHERS = ['AES-GCM', 'AES-CBC', 'AES-CTR', 'RSA-OAEP'];
  const DERIVING = ['ECDH', 'X25519', 'HKDF', 'PBKDF2'];
  // Which algorithms each operation takes (the standard's registrations).
  const supported = {
    digest: HASHES,
    generateKey: ['HMAC', ...AES, 'ECDSA', 'ECDH', ...RSA, 'Ed25519', 'X25519'],
    importKey: ['HMAC', ...AES, 'PBKDF2', 'HKDF', 'ECDSA', 'ECDH', ...RSA, 'Ed25519', 'X25519'],
    sign: SIGNING,
    verify: SIGNING,
    encrypt: CIPHERS,
    decrypt: CIPHERS,
    wrapKey: [...CIPHERS, 'AES-KW'],
    unwrapKey: [...CIPHERS, 'AES-KW'],
    deriveBits: DERIVING,
    keyLength: ['HMAC', ...AES, 'HKDF', 'PBKDF2'],
  };
  // The usages a key of each algorithm may have, by key type.
  const SIGN_PAIR = { public: ['verify'], private: ['sign'] };
  const DERIVE_PAIR = { public: [], private: ['deriveKey', 'deriveBits'] };
  const allowedUsages = {
    HMAC: { secret: ['sign', 'verify'] },
    'AES-GCM': { secret: ['encrypt', 'decrypt', 'wrapKey', 'unwrapKey'] },
    'AES-CBC': { secret: ['encrypt', 'decrypt', 'wrapKey', 'unwrapKey'] },
    'AES-CTR': { secret: ['encrypt', 'decrypt', 'wrapKey', 'unwrapKey'] },
    'AES-KW': { secret: ['wrapKey', 'unwrapKey'] },
    PBKDF2: { secret: ['deriveKey', 'deriveBits'] },
    HKDF: { secret: ['deriveKey', 'deriveBits'] },
    ECDSA: SIGN_PAIR,
    'RSASSA-PKCS1-v1_5': SIGN_PAIR,
    'RSA-PSS': SIGN_PAIR,
    Ed25519: SIGN_PAIR,
    'RSA-OAEP': { public: ['encrypt', 'wrapKey'], private: ['decrypt', 'unwrapKey'] },
    ECDH: DERIVE_PAIR,
    X25519: DERIVE_PAIR,
  };
  // The key formats each algorithm imports and exports.
  const ALL_FORMATS = ['raw', 'spki', 'pkcs8', 'jwk'];
  const formatsOf = (name) => {
    if (name === 'HMAC' || AES.includes(name)) return ['raw', 'jwk'];
    if (name === 'PBKDF2' || name === 'HKDF') return ['raw'];
    if (RSA.includes(name)) return ['spki', 'pkcs8', 'jwk'];
    return ALL_FORMATS;
  };
  const CURVES = ['P-256', 'P-384', 'P-521'];
  const canonical = new Map(Object.values(supported).flat().map((name) => [name.toLowerCase(), name]));

  const bytes = (data, what) => {
    if (data instanceof ArrayBuffer) return new Uint8Array(data);
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    throw new TypeError(`Failed to execute on 'SubtleCrypto': ${what} is not of type '(ArrayBuffer or ArrayBufferView)'`);
  };
  // A BufferSource member of an algorithm, copied as the call began.
  const copy = (data, what) => bytes(data, what).slice();
  const required = (params, member) => {
    if (params[member] === undefined) throw new TypeError(`Failed to normalize algorithm: '${member}' is missing`);
    return params[member];
  };
  // WebIDL [EnforceRange] integers: a value that is not a whole number in range is a TypeError.
  const enforce = (value, member, max) => {
    const number = Number(value);
    if (!Number.isFinite(number)) throw new TypeError(`Failed to normalize algorithm: '${member}' is not a finite number`);
    const whole = Math.trunc(number);
    if (whole < 0 || whole > max) throw new TypeError(`Failed to normalize algorithm: '${member}' is outside the range [0, ${max}]`);
    return whole + 0;
  };
  const OCTET = 255, SHORT = 65535, LONG = 4294967295;
  // A plain WebIDL unsigned long: whole numbers modulo 2^32.
  const unsignedLong = (value) => {
    const number = Number(value);
    if (!Number.isFinite(number)) return 0;
    const whole = Math.trunc(number) % 2 ** 32;
    return whole < 0 ? whole + 2 ** 32 : whole + 0;
  };
  // The JsonWebKey dictionary: its members in their order, as strings, a
  // boolean and sequences; anything else on the object is left behind.
  const text = (value) => `${value}`;
  const JWK_MEMBERS = ['alg', 'crv', 'd', 'dp', 'dq', 'e', 'ext', 'k', 'key_ops', 'kty', 'n', 'oth', 'p', 'q', 'qi',
    'use', 'x', 'y'];
  const jwkDictionary = (value) => {
    const out = {};
    for (const member of JWK_MEMBERS) {
      const item = value[member];
      if (item === undefined) continue;
      if (member === 'ext') out.ext = !!item;
      else if (member === 'key_ops') out.key_ops = sequence(item, 'key_ops').map(text);
      else if (member === 'oth') {
        out.oth = sequence(item, 'oth').map((prime) => {
          if (prime !== undefined && prime !== null && typeof prime !== 'object' && typeof prime !== 'function')
            throw new TypeError("Failed to read the 'oth' property: an entry is not a dictionary");
          const info = {};
          for (const name of ['d', 'r', 't']) if (prime != null && prime[name] !== undefined) info[name] = text(prime[name]);
          return info;
        });
      } else out[member] = text(item);
    }
    return out;
  };
  const isCryptoKey = (value) => value instanceof CryptoKeyClass;

  // The standard's algorithm normalization: the name, then the members the
  // operation's dictionary for that algorithm has, converted in their order.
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
    const out = { name: found };
    const hash = () => { out.hash = normalize(required(params, 'hash'), 'digest').name; };
    const curve = () => { out.namedCurve = String(required(params, 'namedCurve')); };
    switch (operation) {
      case 'generateKey':
        if (found === 'HMAC') {
          hash();
          if (params.length !== undefined) out.length = enforce(params.length, 'length', LONG);
        } else if (AES.includes(found)) {
          out.length = enforce(required(params, 'length'), 'length', SHORT);
        } else if (found === 'ECDSA' || found === 'ECDH') {
          curve();
        } else if (RSA.includes(found)) {
          out.modulusLength = enforce(required(params, 'modulusLength'), 'modulusLength', LONG);
          const exponent = required(params, 'publicExponent');
          if (!(exponent instanceof Uint8Array))
            throw new TypeError("Failed to normalize algorithm: 'publicExponent' is not a Uint8Array");
          out.publicExponent = exponent.slice();
          hash();
        }
        break;
      case 'importKey':
        if (found === 'HMAC') {
          hash();
          if (params.length !== undefined) out.length = enforce(params.length, 'length', LONG);
        } else if (found === 'ECDSA' || found === 'ECDH') {
          curve();
        } else if (RSA.includes(found)) {
          hash();
        }
        break;
      case 'sign': case 'verify':
        if (found === 'ECDSA') hash();
        if (found === 'RSA-PSS') out.saltLength = enforce(required(params, 'saltLength'), 'saltLength', LONG);
        break;
      case 'encrypt': case 'decrypt': case 'wrapKey': case 'unwrapKey':
        if (found === 'AES-GCM') {
          out.iv = copy(required(params, 'iv'), 'iv');
          if (params.additionalData !== undefined) out.additionalData = copy(params.additionalData, 'additionalData');
          out.tagLength = params.tagLength === undefined ? 128 : enforce(params.tagLength, 'tagLength', OCTET);
        } else if (found === 'AES-CBC') {
          out.iv = copy(required(params, 'iv'), 'iv');
        } else if (found === 'AES-CTR') {
          out.counter = copy(required(params, 'counter'), 'counter');
          out.length = enforce(required(params, 'length'), 'length', OCTET);
        } else if (found === 'RSA-OAEP') {
          if (params.label !== undefined) out.label = copy(params.label, 'label');
        }
        break;
      case 'deriveBits':
        if (found === 'ECDH' || found === 'X25519') {
          out.public = required(params, 'public');
          if (!isCryptoKey(out.public)) throw new TypeError("Failed to normalize algorithm: 'public' is not a CryptoKey");
        } else if (found === 'HKDF') {
          hash();
          out.salt = copy(required(params, 'salt'), 'salt');
          out.info = copy(required(params, 'info'), 'info');
        } else if (found === 'PBKDF2') {
          out.salt = copy(required(params, 'salt'), 'salt');
          out.iterations = enforce(required(params, 'iterations'), 'iterations', LONG);
          hash();
        }
        break;
      case 'keyLength':
        if (found === 'HMAC') {
          hash();
          if (params.length !== undefined) out.length = enforce(params.length, 'length', LONG);
        } else if (AES.includes(found)) {
          out.length = enforce(required(params, 'length'), 'length', SHORT);
        }
        break;
    }
    return out;
  };

  // The length in bits a key derived for `algorithm` takes (null: any).
  const keyLength = (algorithm) => {
    if (AES.includes(algorithm.name)) {
      if (![128, 192, 256].includes(algorithm.length))
        throw failure('AES key length must be 128, 192 or 256 bits', 'OperationError');
      return algorithm.length;
    }
    if (algorithm.name === 'HMAC') {
      if (algorithm.length === undefined) return algorithm.hash === 'SHA-384' || algorithm.hash === 'SHA-512' ? 1024 : 512;
      if (algorithm.length === 0) throw new TypeError('HMAC key length must not be zero');
      return algorithm.length;
    }
    return null;
  };

  const infoOf = (key) => {
    if (!isCryptoKey(key)) throw new TypeError("parameter is not of type 'CryptoKey'");
    return keyInfo(key);
  };
  const usableKey = (key, algorithm, usage) => {
    const info = infoOf(key);
    if (info[ALGORITHM] !== algorithm) throw failure('The key is not of the requested algorithm', 'InvalidAccessError');
    if (!info[USAGES].includes(usage)) throw failure(`The key does not allow '${usage}'`, 'InvalidAccessError');
    return info;
  };
  // A Web IDL sequence: any iterable object, nothing else.
  const sequence = (value, what) => {
    if ((typeof value !== 'object' && typeof value !== 'function') || value === null ||
        typeof value[Symbol.iterator] !== 'function')
      throw new TypeError(`Failed to read the '${what}' property: The provided value cannot be converted to a sequence.`);
    return Array.from(value);
  };
  const KEY_USAGE_ORDER = ['encrypt', 'decrypt', 'sign', 'verify', 'deriveKey', 'deriveBits', 'wrapKey', 'unwrapKey'];
  // The keyUsages argument as Web IDL converts it, before anything else: a
  // sequence of KeyUsage values.
  const usageEnum = (keyUsages) => {
    const given = sequence(keyUsages, 'keyUsages').map(String);
    for (const usage of given) {
      if (!KEY_USAGE_ORDER.includes(usage))
        throw new TypeError(`Failed to read the 'keyUsages' property: The provided value '${usage}' is not a valid enum value of type KeyUsage.`);
    }
    return given;
  };
  // Each usage once, in the standard's order of usages, whatever order they
  // came in; each must be one a key of `types` may have.
  const usageList = (given, name, types) => {
    for (const usage of given) {
      if (!types.some((type) => (allowedUsages[name][type] || []).includes(usage)))
        throw failure(`Cannot create a key with the usage '${usage}'`, 'SyntaxError');
    }
    return KEY_USAGE_ORDER.filter((usage) => given.includes(usage));
  };
  const emptyUsages = () => failure('Usages cannot be empty when creating a key.', 'SyntaxError');
  const formatOf = (format) => {
    const kind = String(format);
    if (!ALL_FORMATS.includes(kind))
      throw new TypeError(`Failed to execute on 'SubtleCrypto': The provided value '${kind}' is not a valid enum value of type KeyFormat.`);
    return kind;
  };

  const algorithmCache = new WeakMap();
  const usagesCache = new WeakMap();
  Object.defineProperties(CryptoKeyClass.prototype, {
    type: { get() { return infoOf(this)[TYPE]; }, enumerable: true, configurable: true },
    extractable: { get() { return infoOf(this)[EXTRACTABLE]; }, enumerable: true, configurable: true },
    algorithm: {
      get() {
        const info = infoOf(this);
        let algorithm = algorithmCache.get(this);
        if (!algorithm) {
          const name = info[ALGORITHM];
          algorithm = { name };
          if (name === 'HMAC') { algorithm.hash = { name: info[HASH] }; algorithm.length = info[BITS]; }
          if (AES.includes(name)) algorithm.length = info[BITS];
          if (name === 'ECDSA' || name === 'ECDH') algorithm.namedCurve = info[CURVE];
          if (RSA.includes(name)) {
            algorithm.modulusLength = info[MODULUS];
            algorithm.publicExponent = new Uint8Array(info[EXPONENT]);
            algorithm.hash = { name: info[HASH] };
          }
          algorithmCache.set(this, algorithm);
        }
        return algorithm;
      },
      enumerable: true,
      configurable: true,
    },
    usages: {
      get() {
        const info = infoOf(this);
        let usages = usagesCache.get(this);
        if (!usages) { usages = info[USAGES]; usagesCache.set(this, usages); }
        return usages;
      },
      enumerable: true,
      configurable: true,
    },
    [Symbol.toStringTag]: { value: 'CryptoKey', configurable: true },
  });
  // A clone shares the key's native half, which never changes.
  if (internals.cloneHooks) internals.cloneHooks.push({ test: isCryptoKey, clone: (key) => native.clone(key) });

  // The key data for `kind` as Web IDL converts it: a JsonWebKey or bytes.
  const keyDataOf = (kind, keyData) => {
    if (kind !== 'jwk') return bytes(keyData, 'keyData');
    if (typeof keyData !== 'object' || keyData === null || ArrayBuffer.isView(keyData) || keyData instanceof ArrayBuffer)
      throw new TypeError("Key data must be a JsonWebKey for the 'jwk' format");
    return jwkDictionary(keyData);
  };

  // Import of converted arguments: `given` as usageEnum gave it.
  const importKey = async (kind, data, algorithm, extractable, given) => {
    const params = normalize(algorithm, 'importKey');
    const kdf = params.name === 'PBKDF2' || params.name === 'HKDF';
    const secret = !!allowedUsages[params.name].secret;
    // HMAC and AES read the usages before the format; the others need the
    // format first, since it decides the key's type.
    let usages = secret && !kdf ? usageList(given, params.name, ['secret']) : null;
    if (!formatsOf(params.name).includes(kind))
      throw failure(`The key format '${kind}' is not supported for ${params.name}`, 'NotSupportedError');
    let type = 'secret';
    if (!secret) type = kind === 'pkcs8' || (kind === 'jwk' && data.d !== undefined) ? 'private' : 'public';
    if (usages === null) usages = usageList(given, params.name, [type]);
    if (kdf && extractable) throw failure(`${params.name} keys cannot be extractable`, 'SyntaxError');
    if (params.name === 'ECDSA' || params.name === 'ECDH') {
      if (!CURVES.includes(params.namedCurve)) throw failure(`The curve '${params.namedCurve}' is not supported`, 'NotSupportedError');
    }
    const key = await native.importKey(kind, data, params, !!extractable, usages, type);
    if (type !== 'public' && usages.length === 0) throw emptyUsages();
    return key;
  };

  const exportKey = async (format, key) => {
    const kind = formatOf(format);
    const info = infoOf(key);
    const name = info[ALGORITHM];
    if (name === 'PBKDF2' || name === 'HKDF') throw failure(`${name} keys cannot be exported`, 'NotSupportedError');
    if (!info[EXTRACTABLE]) throw failure('key is not extractable', 'InvalidAccessError');
    if (!formatsOf(name).includes(kind))
      throw failure(`The key format '${kind}' is not supported for ${name}`, 'NotSupportedError');
    const type = info[TYPE];
    if ((kind === 'spki' && type !== 'public') || (kind === 'pkcs8' && type !== 'private') ||
        (kind === 'raw' && type === 'private'))
      throw failure(`A ${type} key cannot be exported as '${kind}'`, 'InvalidAccessError');
    return native.exportKey(kind, key);
  };

  const operate = (operation, usage, algorithm, key, data, extra) => {
    const params = normalize(algorithm, operation);
    usableKey(key, params.name, usage);
    return native.operate(usage, params, key, data, extra);
  };

  const deriveBits = (algorithm, baseKey, length, usage) => {
    const params = normalize(algorithm, 'deriveBits');
    usableKey(baseKey, params.name, usage);
    if (params.public !== undefined) {
      const own = infoOf(baseKey);
      const other = infoOf(params.public);
      if (other[TYPE] !== 'public') throw failure("The 'public' key is not a public key", 'InvalidAccessError');
      if (other[ALGORITHM] !== params.name || other[CURVE] !== own[CURVE])
        throw failure("The 'public' key is not of the base key's algorithm", 'InvalidAccessError');
    }
    const bits = length === undefined || length === null ? null : unsignedLong(length);
    if ((params.name === 'HKDF' || params.name === 'PBKDF2') && (bits === null || bits % 8 !== 0))
      throw failure('The length must be a multiple of 8 bits', 'OperationError');
    if (params.name === 'PBKDF2' && params.iterations === 0)
      throw failure('The iterations must not be zero', 'OperationError');
    return native.operate('deriveBits', params, baseKey, bits);
  };

  const mine = (object, own) => {
    if (object !== own) throw new TypeError('Illegal invocation');
  };
  class SubtleCrypto {
    constructor() {
      if (!constructing) throw new TypeError('Illegal constructor');
    }
    async digest(algorithm, data) {
      mine(this, subtle);
      const view = bytes(data, 'data');
      const { name } = normalize(algorithm, 'digest');
      return native.digest(name, view);
    }
    async generateKey(algorithm, extractable, keyUsages) {
      mine(this, subtle);
      const given = usageEnum(keyUsages);
      const params = normalize(algorithm, 'generateKey');
      const table = allowedUsages[params.name];
      if (table.secret) {
        const usages = usageList(given, params.name, ['secret']);
        const key = await native.generateKey(params, !!extractable, usages, []);
        if (usages.length === 0) throw emptyUsages();
        return key;
      }
      const usages = usageList(given, params.name, ['public', 'private']);
      if ((params.name === 'ECDSA' || params.name === 'ECDH') && !CURVES.includes(params.namedCurve))
        throw failure(`The curve '${params.namedCurve}' is not supported`, 'NotSupportedError');
      const privateUsages = usages.filter((usage) => table.private.includes(usage));
      const publicUsages = usages.filter((usage) => table.public.includes(usage));
      const [publicKey, privateKey] = await native.generateKey(params, !!extractable, privateUsages, publicUsages);
      if (privateUsages.length === 0) throw emptyUsages();
      return { publicKey, privateKey };
    }
    async importKey(format, keyData, algorithm, extractable, keyUsages) {
      mine(this, subtle);
      const kind = formatOf(format);
      const data = keyDataOf(kind, keyData);
      return importKey(kind, data, algorithm, extractable, usageEnum(keyUsages));
    }
    async exportKey(format, key) {
      mine(this, subtle);
      return exportKey(format, key);
    }
    async sign(algorithm, key, data) {
      mine(this, subtle);
      return operate('sign', 'sign', algorithm, key, bytes(data, 'data'));
    }
    async verify(algorithm, key, signature, data) {
      mine(this, subtle);
      return operate('verify', 'verify', algorithm, key, bytes(data, 'data'), bytes(signature, 'signature'));
    }
    async encrypt(algorithm, key, data) {
      mine(this, subtle);
      return operate('encrypt', 'encrypt', algorithm, key, bytes(data, 'data'));
    }
    async decrypt(algorithm, key, data) {
      mine(this, subtle);
      return operate('decrypt', 'decrypt', algorithm, key, bytes(data, 'data'));
    }
    // The length is optional and defaults to null.
    async deriveBits(algorithm, baseKey, length = null) {
      mine(this, subtle);
      return deriveBits(algorithm, baseKey, length, 'deriveBits');
    }
    async deriveKey(algorithm, baseKey, derivedKeyType, extractable, keyUsages) {
      mine(this, subtle);
      const given = usageEnum(keyUsages);
      const params = normalize(algorithm, 'deriveBits');
      normalize(derivedKeyType, 'importKey');
      const lengthParams = normalize(derivedKeyType, 'keyLength');
      usableKey(baseKey, params.name, 'deriveKey');
      const length = keyLength(lengthParams);
      const secret = await deriveBits(algorithm, baseKey, length, 'deriveKey');
      return importKey('raw', new Uint8Array(secret), derivedKeyType, extractable, given);
    }
    async wrapKey(format, key, wrappingKey, wrapAlgorithm) {
      mine(this, subtle);
      const kind = formatOf(format);
      const params = normalize(wrapAlgorithm, 'wrapKey');
      usableKey(wrappingKey, params.name, 'wrapKey');
      const exported = await exportKey(kind, key);
      const data = kind === 'jwk' ? encoder.encode(JSON.stringify(exported)) : new Uint8Array(exported);
      return native.operate(params.name === 'AES-KW' ? 'wrapKey' : 'encrypt', params, wrappingKey, data);
    }
    async unwrapKey(format, wrappedKey, unwrappingKey, unwrapAlgorithm, unwrappedKeyAlgorithm, extractable, keyUsages) {
      mine(this, subtle);
      const kind = formatOf(format);
      const data = bytes(wrappedKey, 'wrappedKey').slice();
      const given = usageEnum(keyUsages);
      const params = normalize(unwrapAlgorithm, 'unwrapKey');
      normalize(unwrappedKeyAlgorithm, 'importKey');
      usableKey(unwrappingKey, params.name, 'unwrapKey');
      const plain = await native.operate(params.name === 'AES-KW' ? 'unwrapKey' : 'decrypt', params, unwrappingKey, data);
      let keyData = new Uint8Array(plain);
      if (kind === 'jwk') {
        let parsed;
        try {
          parsed = JSON.parse(decoder.decode(plain));
        } catch (e) {
          parsed = undefined;
        }
        if (typeof parsed !== 'object' || parsed === null)
          throw failure('The unwrapped key is not a JSON Web Key', 'DataError');
        keyData = jwkDictionary(parsed);
      }
      return importKey(kind, keyData, unwrappedKeyAlgorithm, extractable, given);
    }
  }
  // Interface members are enumerable, as Web IDL makes them.
  const enumerableMembers = (prototype) => {
    for (const name of Object.getOwnPropertyNames(prototype)) {
      if (name !== 'constructor') Object.defineProperty(prototype, name, { enumerable: true });
    }
  };
  enumerableMembers(SubtleCrypto.prototype);
  Object.defineProperty(SubtleCrypto.prototype, Symbol.toStringTag, { value: 'SubtleCrypto', configurable: true });

  const integerArrays = [Int8Array, Uint8Array, Uint8ClampedArray, Int16Array, Uint16Array, Int32Array, Uint32Array,
    BigInt64Array, BigUint64Array];
  const subtle = (() => { constructing = true; try { return new SubtleCrypto(); } finally { constructing = false; } })();

  class Crypto {
    constructor() {
      if (!constructing) throw new TypeError('Illegal constructor');
    }
    get subtle() {
      mine(this, crypto);
      return subtle;
    }
    getRandomValues(array) {
      mine(this, crypto);
      if (!integerArrays.some((type) => array instanceof type))
        throw failure("The provided ArrayBufferView is not an integer array type", 'TypeMismatchError');
      if (array.byteLength > 65536)
        throw failure(`The ArrayBufferView's byte length (${array.byteLength}) exceeds the number of bytes of entropy available via this API (65536).`, 'QuotaExceededError');
      return randomFill(array);
    }
    randomUUID() {
      mine(this, crypto);
      return randomUUID();
    }
  }
  enumerableMembers(Crypto.prototype);
  Object.defineProperty(Crypto.prototype, Symbol.toStringTag, { value: 'Crypto', configurable: true });
  const crypto = (() => { constructing = true; try { return new Crypto(); } finally { constructing = false; } })();

  const define = internals.defineGlobal;
  define('CryptoKey', CryptoKeyClass);  // registered enumerable by the host
  define('Crypto', Crypto);
  define('SubtleCrypto', SubtleCrypto);
  define('crypto', crypto);
})
