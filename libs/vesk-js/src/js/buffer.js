(function (internals) {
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
  // A blob of these bytes with its type as given, not lower-cased as the
  // constructor's is: a body's MIME type keeps its parameters' values.
  internals.makeBlob = makeBlob;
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
})