(function (internals) {
  'use strict';
  const start = internals.httpStart;
  const nativeRead = internals.httpRead;
  const nativeWrite = internals.httpWrite;
  const nativeCancel = internals.httpCancel;
  const maxRedirects = internals.httpMaxRedirects;
  const userAgent = `Vesk/${internals.veskVersion}`;
  const DOMExceptionClass = internals.DOMException;
  const BlobClass = globalThis.Blob;
  const FileClass = globalThis.File;
  const makeBlob = internals.makeBlob;
  const atob = globalThis.atob;
  const URLClass = globalThis.URL;
  const URLSearchParamsClass = globalThis.URLSearchParams;
  const AbortControllerClass = internals.AbortController;
  const AbortSignalClass = internals.AbortSignal;
  const ReadableStreamClass = internals.ReadableStream;
  const isReadable = internals.streamIsReadable;
  const isDisturbed = internals.streamIsDisturbed;
  const isLocked = internals.streamIsLocked;
  const openReader = internals.streamOpenReader;
  const encoder = new internals.TextEncoder();
  // Promises settle through the engine's own then, never one the script
  // patched in (an async function's \`return await\` does the same).
  const PromiseClass = Promise;
  const promiseThen = Promise.prototype.then;
  const decoder = new internals.TextDecoder();
  const keepBom = new internals.TextDecoder('utf-8', { ignoreBOM: true });
  const formParse = internals.urlFormParse;

  const required = (count, given, what) => {
    if (given < count)
      throw new TypeError(`Failed to ${what}: ${count} argument${count > 1 ? 's' : ''} required, but only ${given} present.`);
  };
  const isObject = (value) => (typeof value === 'object' && value !== null) || typeof value === 'function';
  const concat = (chunks) => {
    let size = 0;
    for (const chunk of chunks) size += chunk.length;
    const out = new Uint8Array(size);
    let offset = 0;
    for (const chunk of chunks) { out.set(chunk, offset); offset += chunk.length; }
    return out;
  };
  const copyBytes = (value) => {
    if (value instanceof ArrayBuffer) return new Uint8Array(value.slice(0));
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer.slice(value.byteOffset, value.byteOffset + value.byteLength));
    return null;
  };
  const abortError = () => new DOMExceptionClass('This operation was aborted', 'AbortError');

  // ---- Headers -------------------------------------------------------------
  const tokenPattern = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;
  // WebIDL ByteString: every code unit must fit in a byte; the transport
  // sends each as that byte.
  const byteString = (value, what) => {
    const text = String(value);
    if (/[^\x00-\xff]/.test(text))
      throw new TypeError(`Failed to execute '${what}' on 'Headers': String contains non ISO-8859-1 code point.`);
    return text;
  };
  const normalizeValue = (value, what) => byteString(value, what).replace(/^[\t\n\r ]+|[\t\n\r ]+$/g, '');
  const checkName = (name, what) => {
    if (!tokenPattern.test(name)) throw new TypeError(`Failed to execute '${what}' on 'Headers': Invalid name`);
  };
  const checkValue = (value, what) => {
    if (/[\0\r\n]/.test(value)) throw new TypeError(`Failed to execute '${what}' on 'Headers': Invalid value`);
  };
  const headersState = new WeakMap();
  const headersOf = (headers) => {
    const state = headersState.get(headers);
    if (!state) throw new TypeError('Illegal invocation');
    return state;
  };
  const checkMutable = (state) => {
    if (state.guard === 'immutable') throw new TypeError('Headers are immutable');
  };
  // The list as iteration shows it: names lower-cased and sorted, values of
  // one name combined, set-cookie kept apart.
  const sortedList = (list) => {
    const names = [...new Set(list.map(([name]) => name.toLowerCase()))].sort();
    const out = [];
    for (const name of names) {
      const values = list.filter(([n]) => n.toLowerCase() === name).map(([, v]) => v);
      if (name === 'set-cookie') for (const value of values) out.push([name, value]);
      else out.push([name, values.join(', ')]);
    }
    return out;
  };
  // HeadersInit as Web IDL converts it, in full before any header is
  // added: an object with an iterator is a sequence of sequences of
  // ByteStrings (each inner one an iterable object), any other object a
  // record of its own enumerable keys, symbols refused.
  const notHeadersInit = "Failed to construct 'Headers': The provided value is not of type '(record<ByteString, ByteString> or sequence<sequence<ByteString>>)'.";
  const headersInit = (init) => {
    if (!isObject(init)) throw new TypeError(notHeadersInit);
    const iterator = init[Symbol.iterator];
    if (iterator !== undefined && iterator !== null) {
      if (typeof iterator !== 'function') throw new TypeError(notHeadersInit);
      const pairs = [];
      for (const pair of { [Symbol.iterator]: () => iterator.call(init) }) {
        if (!isObject(pair) || typeof pair[Symbol.iterator] !== 'function')
          throw new TypeError("Failed to construct 'Headers': The provided value cannot be converted to a sequence.");
        pairs.push(Array.from(pair, (item) => byteString(item, 'append')));
      }
      return pairs;
    }
    const pairs = [];
    for (const key of Reflect.ownKeys(init)) {
      const descriptor = Reflect.getOwnPropertyDescriptor(init, key);
      if (!descriptor || !descriptor.enumerable) continue;
      if (typeof key === 'symbol') throw new TypeError("Failed to construct 'Headers': Cannot convert a Symbol value to a string");
      pairs.push([byteString(key, 'append'), byteString(init[key], 'append')]);
    }
    return pairs;
  };
  const fillHeaders = (headers, init) => {
    if (init === undefined) return;
    for (const pair of headersInit(init)) {
      if (pair.length !== 2) throw new TypeError("Failed to construct 'Headers': Invalid value");
      headers.append(pair[0], pair[1]);
    }
  };
  const iteratorState = new WeakMap();
  const HeadersIteratorPrototype = Object.create(Object.getPrototypeOf(Object.getPrototypeOf([][Symbol.iterator]())), {
    next: {
      value: function next() {
        const state = iteratorState.get(this);
        if (!state) throw new TypeError('Illegal invocation');
        const list = sortedList(headersOf(state.headers).list);
        if (state.index >= list.length) return { value: undefined, done: true };
        const [name, value] = list[state.index++];
        return { value: state.kind === 'key' ? name : state.kind === 'value' ? value : [name, value], done: false };
      },
      writable: true, enumerable: true, configurable: true,
    },
    [Symbol.toStringTag]: { value: 'Headers Iterator', configurable: true },
  });

  class Headers {
    constructor(init = undefined) {
      headersState.set(this, { list: [], guard: 'none' });
      fillHeaders(this, init);
    }
    append(name, value) {
      required(2, arguments.length, "execute 'append' on 'Headers'");
      const state = headersOf(this);
      name = byteString(name, 'append');
      value = normalizeValue(value, 'append');
      checkName(name, 'append');
      checkValue(value, 'append');
      checkMutable(state);
      state.list.push([name, value]);
    }
    delete(name) {
      required(1, arguments.length, "execute 'delete' on 'Headers'");
      const state = headersOf(this);
      name = String(name);
      checkName(name, 'delete');
      checkMutable(state);
      const lower = name.toLowerCase();
      state.list = state.list.filter(([n]) => n.toLowerCase() !== lower);
    }
    get(name) {
      required(1, arguments.length, "execute 'get' on 'Headers'");
      name = String(name);
      checkName(name, 'get');
      const lower = name.toLowerCase();
      const values = headersOf(this).list.filter(([n]) => n.toLowerCase() === lower).map(([, v]) => v);
      return values.length ? values.join(', ') : null;
    }
    getSetCookie() {
      return headersOf(this).list.filter(([n]) => n.toLowerCase() === 'set-cookie').map(([, v]) => v);
    }
    has(name) {
      required(1, arguments.length, "execute 'has' on 'Headers'");
      name = String(name);
      checkName(name, 'has');
      const lower = name.toLowerCase();
      return headersOf(this).list.some(([n]) => n.toLowerCase() === lower);
    }
    set(name, value) {
      required(2, arguments.length, "execute 'set' on 'Headers'");
      const state = headersOf(this);
      name = byteString(name, 'set');
      value = normalizeValue(value, 'set');
      checkName(name, 'set');
      checkValue(value, 'set');
      checkMutable(state);
      const lower = name.toLowerCase();
      const index = state.list.findIndex(([n]) => n.toLowerCase() === lower);
      if (index < 0) {
        state.list.push([name, value]);
        return;
      }
      state.list[index] = [state.list[index][0], value];
      state.list = state.list.filter(([n], i) => i <= index || n.toLowerCase() !== lower);
    }
    forEach(callback, thisArg = undefined) {
      if (typeof callback !== 'function') throw new TypeError("Failed to execute 'forEach' on 'Headers': parameter 1 is not of type 'Function'.");
      for (const [name, value] of sortedList(headersOf(this).list)) callback.call(thisArg, value, name, this);
    }
    entries() { headersOf(this); const it = Object.create(HeadersIteratorPrototype); iteratorState.set(it, { headers: this, kind: 'entry', index: 0 }); return it; }
    keys() { headersOf(this); const it = Object.create(HeadersIteratorPrototype); iteratorState.set(it, { headers: this, kind: 'key', index: 0 }); return it; }
    values() { headersOf(this); const it = Object.create(HeadersIteratorPrototype); iteratorState.set(it, { headers: this, kind: 'value', index: 0 }); return it; }
  }
  Object.defineProperty(Headers.prototype, Symbol.iterator, { value: Headers.prototype.entries, writable: true, configurable: true });
  Object.defineProperty(Headers.prototype, Symbol.toStringTag, { value: 'Headers', configurable: true });
  const headersFrom = (list, guard) => {
    const headers = new Headers();
    const state = headersOf(headers);
    state.list = list.map(([n, v]) => [n, v]);
    state.guard = guard;
    return headers;
  };

  // ---- FormData ------------------------------------------------------------
  const formState = new WeakMap();
  const formOf = (form) => {
    const state = formState.get(form);
    if (!state) throw new TypeError('Illegal invocation');
    return state;
  };
  const formEntry = (name, value, filename, given, what) => {
    name = String(name);
    if (value instanceof BlobClass) {
      // A Blob becomes a File named "blob"; a File keeps its identity unless renamed.
      if (!(value instanceof FileClass)) value = new FileClass([value], 'blob', { type: value.type });
      if (given >= 3) value = new FileClass([value], String(filename), { type: value.type, lastModified: value.lastModified });
      return [name, value];
    }
    if (given >= 3) throw new TypeError(`Failed to execute '${what}' on 'FormData': parameter 2 is not of type 'Blob'.`);
    return [name, String(value)];
  };
  const formIteratorState = new WeakMap();
  const FormDataIteratorPrototype = Object.create(Object.getPrototypeOf(Object.getPrototypeOf([][Symbol.iterator]())), {
    next: {
      value: function next() {
        const state = formIteratorState.get(this);
        if (!state) throw new TypeError('Illegal invocation');
        const list = formOf(state.form).list;
        if (state.index >= list.length) return { value: undefined, done: true };
        const [name, value] = list[state.index++];
        return { value: state.kind === 'key' ? name : state.kind === 'value' ? value : [name, value], done: false };
      },
      writable: true, enumerable: true, configurable: true,
    },
    [Symbol.toStringTag]: { value: 'FormData Iterator', configurable: true },
  });

  class FormData {
    constructor(form = undefined) {
      if (form !== undefined) throw new TypeError("Failed to construct 'FormData': parameter 1 is not of type 'HTMLFormElement'.");
      formState.set(this, { list: [] });
    }
    append(name, value, filename = undefined) {
      required(2, arguments.length, "execute 'append' on 'FormData'");
      formOf(this).list.push(formEntry(name, value, filename, arguments.length, 'append'));
    }
    delete(name) {
      required(1, arguments.length, "execute 'delete' on 'FormData'");
      const state = formOf(this);
      name = String(name);
      state.list = state.list.filter(([n]) => n !== name);
    }
    get(name) {
      required(1, arguments.length, "execute 'get' on 'FormData'");
      name = String(name);
      const found = formOf(this).list.find(([n]) => n === name);
      return found ? found[1] : null;
    }
    getAll(name) {
      required(1, arguments.length, "execute 'getAll' on 'FormData'");
      name = String(name);
      return formOf(this).list.filter(([n]) => n === name).map(([, v]) => v);
    }
    has(name) {
      required(1, arguments.length, "execute 'has' on 'FormData'");
      name = String(name);
      return formOf(this).list.some(([n]) => n === name);
    }
    set(name, value, filename = undefined) {
      required(2, arguments.length, "execute 'set' on 'FormData'");
      const state = formOf(this);
      const entry = formEntry(name, value, filename, arguments.length, 'set');
      const index = state.list.findIndex(([n]) => n === entry[0]);
      if (index < 0) {
        state.list.push(entry);
        return;
      }
      state.list[index] = entry;
      state.list = state.list.filter(([n], i) => i <= index || n !== entry[0]);
    }
    forEach(callback, thisArg = undefined) {
      if (typeof callback !== 'function') throw new TypeError("Failed to execute 'forEach' on 'FormData': parameter 1 is not of type 'Function'.");
      for (const [name, value] of [...formOf(this).list]) callback.call(thisArg, value, name, this);
    }
    entries() { formOf(this); const it = Object.create(FormDataIteratorPrototype); formIteratorState.set(it, { form: this, kind: 'entry', index: 0 }); return it; }
    keys() { formOf(this); const it = Object.create(FormDataIteratorPrototype); formIteratorState.set(it, { form: this, kind: 'key', index: 0 }); return it; }
    values() { formOf(this); const it = Object.create(FormDataIteratorPrototype); formIteratorState.set(it, { form: this, kind: 'value', index: 0 }); return it; }
  }
  Object.defineProperty(FormData.prototype, Symbol.iterator, { value: FormData.prototype.entries, writable: true, configurable: true });
  Object.defineProperty(FormData.prototype, Symbol.toStringTag, { value: 'FormData', configurable: true });

  // multipart/form-data: names and file names with '"', CR and LF escaped,
  // string values with their line breaks as CRLF.
  const escapeName = (name) => name.replace(/\n/g, '%0A').replace(/\r/g, '%0D').replace(/"/g, '%22');
  const newBoundary = () => {
    let text = '----VeskFormBoundary';
    for (let i = 0; i < 24; i++) text += 'abcdefghijklmnopqrstuvwxyz0123456789'[Math.floor(Math.random() * 36)];
    return text;
  };
  const serializeForm = async (list, boundary) => {
    const chunks = [];
    for (const [name, value] of list) {
      let head = `--${boundary}\r\nContent-Disposition: form-data; name="${escapeName(name.replace(/\r\n|\r|\n/g, '\r\n'))}"`;
      if (typeof value === 'string') {
        chunks.push(encoder.encode(`${head}\r\n\r\n${value.replace(/\r\n|\r|\n/g, '\r\n')}\r\n`));
      } else {
        head += `; filename="${escapeName(value.name)}"\r\nContent-Type: ${value.type || 'application/octet-stream'}\r\n\r\n`;
        chunks.push(encoder.encode(head), new Uint8Array(await value.arrayBuffer()), encoder.encode('\r\n'));
      }
    }
    chunks.push(encoder.encode(`--${boundary}--\r\n`));
    return concat(chunks);
  };

  const indexOfBytes = (bytes, pattern, from) => {
    outer: for (let i = from; i <= bytes.length - pattern.length; i++) {
      for (let j = 0; j < pattern.length; j++) if (bytes[i + j] !== pattern[j]) continue outer;
      return i;
    }
    return -1;
  };
  const parameterOf = (text, key) => {
    const match = new RegExp(`;\\s*${key}\\s*=\\s*(?:"((?:[^"\\\\]|\\\\.)*)"|([^;\\s]*))`, 'i').exec(text);
    return match ? (match[1] !== undefined ? match[1].replace(/\\(.)/g, '$1') : match[2]) : null;
  };
  const parseMultipart = (bytes, boundary) => {
    const form = new FormData();
    const delimiter = encoder.encode(`--${boundary}`);
    let position = indexOfBytes(bytes, delimiter, 0);
    if (position < 0) throw new TypeError('Failed to fetch: the multipart body has no boundary');
    for (;;) {
      position += delimiter.length;
      if (bytes[position] === 0x2d && bytes[position + 1] === 0x2d) return form;
      const headEnd = indexOfBytes(bytes, encoder.encode('\r\n\r\n'), position);
      if (headEnd < 0) throw new TypeError('Failed to fetch: a multipart part has no head');
      const head = decoder.decode(bytes.subarray(position, headEnd));
      const next = indexOfBytes(bytes, encoder.encode(`\r\n--${boundary}`), headEnd + 4);
      if (next < 0) throw new TypeError('Failed to fetch: the multipart body is cut short');
      const content = bytes.subarray(headEnd + 4, next);
      const disposition = /^content-disposition:(.*)$/im.exec(head);
      const type = /^content-type:\s*(.*)$/im.exec(head);
      const name = disposition ? parameterOf(disposition[1], 'name') : null;
      if (name === null) throw new TypeError('Failed to fetch: a multipart part has no name');
      const filename = parameterOf(disposition[1], 'filename');
      if (filename !== null) form.append(name, new BlobClass([content], { type: type ? type[1].trim() : '' }), filename);
      else form.append(name, decoder.decode(content));
      position = next + 2;
    }
  };

  // ---- Bodies --------------------------------------------------------------
  // A body: `bytes` (known in full), `blob`, `form` (serialized when read),
  // `stream` (a ReadableStream) or `native` (a transfer's id), with the
  // Content-Type it implies.
  const extractBody = (object, keepalive = false) => {
    if (typeof object === 'string') return { bytes: encoder.encode(object), type: 'text/plain;charset=UTF-8' };
    const bytes = copyBytes(object);
    if (bytes) return { bytes, type: null };
    if (object instanceof BlobClass) return { blob: object, type: object.type || null };
    if (object instanceof URLSearchParamsClass)
      return { bytes: encoder.encode(object.toString()), type: 'application/x-www-form-urlencoded;charset=UTF-8' };
    if (formState.has(object)) {
      const boundary = newBoundary();
      return { form: [...formOf(object).list], boundary, type: `multipart/form-data; boundary=${boundary}` };
    }
    if (isReadable(object)) {
      if (keepalive) throw new TypeError('Failed to construct: keepalive bodies cannot be streams');
      if (isLocked(object) || isDisturbed(object)) throw new TypeError('Failed to construct: the ReadableStream is locked or disturbed');
      return { stream: object, type: null };
    }
    return { bytes: encoder.encode(String(object)), type: 'text/plain;charset=UTF-8' };
  };
  // The bytes of a body that is not a stream.
  const fixedBytes = async (body) => {
    if (body.bytes) return body.bytes;
    if (body.blob) return new Uint8Array(await body.blob.arrayBuffer());
    if (body.form) return await serializeForm(body.form, body.boundary);
    return null;
  };

  // A native source as a ReadableStream pulled on demand: the transfer pauses
  // while nobody reads (see limits.h).
  const nativeStream = (record) => new ReadableStreamClass({
    type: 'bytes',
    pull: async (controller) => {
      let chunk;
      try {
        chunk = await readNative(record);
      } catch (error) {
        controller.error(error);
        return;
      }
      if (chunk === null) controller.close();
      else controller.enqueue(chunk);
    },
    cancel: (reason) => { finishNative(record, reason); },
  }, { highWaterMark: 0 });
  const readNative = (record) => {
    if (record.failure) return PromiseClass.reject(record.failure);
    if (record.done) return PromiseClass.resolve(null);
    return promiseThen.call(nativeRead(record.id), (chunk) => {
      if (chunk === null) finishNative(record);
      return chunk;
    }, (error) => {
      finishNative(record);
      throw record.failure || error;
    });
  };
  const finishNative = (record, reason = undefined) => {
    if (record.done) return;
    record.done = true;
    if (record.signal && record.onAbort) record.signal.removeEventListener('abort', record.onAbort);
    nativeCancel(record.id, reason);
  };

  const bodyState = new WeakMap();
  const bodyOf = (object) => {
    const state = bodyState.get(object);
    if (!state) throw new TypeError('Illegal invocation');
    return state;
  };
  // The body as a ReadableStream (made on first use), or null.
  const bodyStream = (state) => {
    const body = state.body;
    if (!body) return null;
    if (body.streamObject) return body.streamObject;
    if (body.stream) body.streamObject = body.stream;
    else if (body.native) body.streamObject = nativeStream(body.native);
    else {
      body.streamObject = new ReadableStreamClass({
        type: 'bytes',
        pull: async (controller) => {
          // A copy: enqueueing hands the buffer over, and clones share it.
          const bytes = (await fixedBytes(body)).slice();
          if (bytes.length) controller.enqueue(bytes);
          controller.close();
        },
      }, { highWaterMark: 0 });
    }
    return body.streamObject;
  };
  // Used: read from or cancelled. Unusable also when only locked.
  const used = (state) => state.used ||
    Boolean(state.body && state.body.streamObject && isDisturbed(state.body.streamObject));
  const disturbed = (state) => used(state) ||
    Boolean(state.body && state.body.streamObject && isLocked(state.body.streamObject));
  // Every byte of the body, consuming it.
  const consume = async (object, what) => {
    const state = bodyOf(object);
    const body = state.body;
    // A null body is never used up: every read gives nothing again.
    if (!body) return new Uint8Array(0);
    if (disturbed(state)) throw new TypeError(`Failed to execute '${what}' on '${state.kind}': body stream already read`);
    state.used = true;
    if (!body.streamObject && (body.native || !body.stream)) {
      // Read without making a stream; the one the script may ask for from
      // now on is locked, as the read holds it.
      body.streamObject = new ReadableStreamClass();
      openReader(body.streamObject);
      if (body.native) {
        const chunks = [];
        for (let chunk; (chunk = await readNative(body.native)) !== null;) chunks.push(chunk);
        return concat(chunks);
      }
      return await fixedBytes(body);
    }
    return await internals.streamReadAll(bodyStream(state));
  };
  // MIME types as the web parses them: the essence lower-cased, parameters
  // kept once each, values quoted where they are not tokens.
  const quotedStringPattern = /^[\t\x20-\x7e\x80-\xff]*$/;
  const parseMimeType = (input) => {
    const text = input.replace(/^[\t\n\r ]+|[\t\n\r ]+$/g, '');
    const slash = text.indexOf('/');
    if (slash < 0) return null;
    const type = text.slice(0, slash);
    let end = text.indexOf(';', slash);
    if (end < 0) end = text.length;
    const subtype = text.slice(slash + 1, end).replace(/[\t\n\r ]+$/, '');
    if (!tokenPattern.test(type) || !tokenPattern.test(subtype)) return null;
    const result = { essence: `${type}/${subtype}`.toLowerCase(), parameters: new Map() };
    let position = end;
    while (position < text.length) {
      position++;
      while (/[\t\n\r ]/.test(text[position] ?? '')) position++;
      let nameEnd = position;
      while (nameEnd < text.length && text[nameEnd] !== ';' && text[nameEnd] !== '=') nameEnd++;
      const name = text.slice(position, nameEnd).toLowerCase();
      position = nameEnd;
      if (position < text.length) {
        if (text[position] === ';') continue;
        position++;
      }
      if (position >= text.length) break;
      let value;
      if (text[position] === '"') {
        value = '';
        position++;
        while (position < text.length && text[position] !== '"') {
          if (text[position] === '\\' && position + 1 < text.length) position++;
          value += text[position++];
        }
        while (position < text.length && text[position] !== ';') position++;
      } else {
        let valueEnd = text.indexOf(';', position);
        if (valueEnd < 0) valueEnd = text.length;
        value = text.slice(position, valueEnd).replace(/[\t\n\r ]+$/, '');
        position = valueEnd;
        if (value === '') continue;
      }
      if (name && tokenPattern.test(name) && quotedStringPattern.test(value) && !result.parameters.has(name))
        result.parameters.set(name, value);
    }
    return result;
  };
  const serializeMimeType = (mime) => {
    let out = mime.essence;
    for (const [name, value] of mime.parameters) {
      const shown = tokenPattern.test(value) ? value : `"${value.replace(/(["\\])/g, '\\$1')}"`;
      out += `;${name}=${shown}`;
    }
    return out;
  };
  // Splits a combined field value at commas outside quoted strings.
  const splitValues = (value) => {
    const out = [];
    let current = '';
    let quoted = false;
    for (let i = 0; i < value.length; i++) {
      const c = value[i];
      if (quoted && c === '\\' && i + 1 < value.length) { current += c + value[++i]; continue; }
      if (c === '"') quoted = !quoted;
      if (c === ',' && !quoted) { out.push(current.replace(/^[\t ]+|[\t ]+$/g, '')); current = ''; continue; }
      current += c;
    }
    out.push(current.replace(/^[\t ]+|[\t ]+$/g, ''));
    return out;
  };
  // The body's MIME type from its Content-Type values (the last valid one,
  // keeping an earlier charset of the same essence), or null.
  const extractMimeType = (headers) => {
    const combined = headers.get('content-type');
    if (combined === null) return null;
    let charset = null;
    let essence = null;
    let mime = null;
    for (const value of splitValues(combined)) {
      const parsed = parseMimeType(value);
      if (!parsed || parsed.essence === '*/*') continue;
      mime = parsed;
      if (mime.essence !== essence) {
        charset = mime.parameters.has('charset') ? mime.parameters.get('charset') : null;
        essence = mime.essence;
      } else if (!mime.parameters.has('charset') && charset !== null) {
        mime.parameters.set('charset', charset);
      }
    }
    return mime;
  };
  const mimeType = (state) => {
    const type = state.headers.get('content-type');
    return type === null ? '' : type;
  };
  const bodyMethods = {
    get body() { return bodyStream(bodyOf(this)); },
    get bodyUsed() { return used(bodyOf(this)); },
    async arrayBuffer() { return (await consume(this, 'arrayBuffer')).buffer; },
    async bytes() { return await consume(this, 'bytes'); },
    async text() { return decoder.decode(await consume(this, 'text')); },
    async json() { return JSON.parse(decoder.decode(await consume(this, 'json'))); },
    async blob() {
      const bytes = await consume(this, 'blob');
      const mime = extractMimeType(bodyOf(this).headers);
      return makeBlob(bytes, mime ? serializeMimeType(mime) : '');
    },
    async formData() {
      const state = bodyOf(this);
      const type = mimeType(state);
      const bytes = await consume(this, 'formData');
      if (/^multipart\/form-data/i.test(type)) {
        const boundary = parameterOf(type, 'boundary');
        if (!boundary) throw new TypeError("Failed to execute 'formData': the multipart type has no boundary");
        return parseMultipart(bytes, boundary);
      }
      if (/^application\/x-www-form-urlencoded/i.test(type)) {
        // The form parser takes the bytes as they are: a leading '?' or
        // byte order mark is part of the first name.
        const form = new FormData();
        for (const [name, value] of formParse(keepBom.decode(bytes))) form.append(name, value);
        return form;
      }
      throw new TypeError("Failed to execute 'formData': the body is not form data");
    },
  };
  const addBodyMethods = (target) => {
    for (const key of Object.keys(Object.getOwnPropertyDescriptors(bodyMethods))) {
      const descriptor = Object.getOwnPropertyDescriptor(bodyMethods, key);
      descriptor.enumerable = false;
      Object.defineProperty(target.prototype, key, descriptor);
    }
  };
  // Two bodies reading the same bytes: the original keeps one branch.
  const cloneBody = (state) => {
    const body = state.body;
    if (!body) return null;
    if (!body.stream && !body.native && !body.streamObject) return { ...body };
    const [first, second] = bodyStream(state).tee();
    body.streamObject = first;
    return { stream: second, streamObject: second, type: body.type };
  };

  // ---- Request -------------------------------------------------------------
  const methods = new Set(['DELETE', 'GET', 'HEAD', 'OPTIONS', 'POST', 'PUT']);
  const redirectModes = new Set(['follow', 'error', 'manual']);
  const requestModes = new Set(['navigate', 'same-origin', 'no-cors', 'cors']);
  const requestState = new WeakMap();
  const requestOf = (request) => {
    const state = requestState.get(request);
    if (!state) throw new TypeError('Illegal invocation');
    return state;
  };
  const parseUrl = (input, what) => {
    let url;
    try {
      url = new URLClass(input);
    } catch {
      throw new TypeError(`Failed to ${what}: Invalid URL "${input}"`);
    }
    if (url.username || url.password)
      throw new TypeError(`Failed to ${what}: Request cannot be constructed from a URL that includes credentials: ${input}`);
    return url.href;
  };
  // A signal that follows `signal` (when given) and the request's own.
  const followingSignal = (signal) => {
    const controller = new AbortControllerClass();
    if (signal) {
      if (signal.aborted) controller.abort(signal.reason);
      else signal.addEventListener('abort', () => controller.abort(signal.reason), { once: true });
    }
    return controller.signal;
  };

  // RequestInit's members, read once each in Web IDL's (alphabetical)
  // order and converted as they are read: an enum value outside its list
  // throws there.
  const enumOf = (type, values) => (value) => {
    const text = String(value);
    if (!values.includes(text))
      throw new TypeError(`Failed to construct 'Request': The provided value '${text}' is not a valid enum value of type ${type}.`);
    return text;
  };
  const requestInitMembers = [
    ['body', (value) => value],
    ['cache', enumOf('RequestCache', ['default', 'no-store', 'reload', 'no-cache', 'force-cache', 'only-if-cached'])],
    ['credentials', enumOf('RequestCredentials', ['omit', 'same-origin', 'include'])],
    ['duplex', enumOf('RequestDuplex', ['half'])],
    ['headers', (value) => value],
    ['integrity', String],
    ['keepalive', Boolean],
    ['method', String],
    ['mode', enumOf('RequestMode', [...requestModes])],
    ['priority', enumOf('RequestPriority', ['high', 'low', 'auto'])],
    ['redirect', enumOf('RequestRedirect', [...redirectModes])],
    ['referrer', String],
    ['referrerPolicy', enumOf('ReferrerPolicy', ['', 'no-referrer', 'no-referrer-when-downgrade', 'same-origin', 'origin',
      'strict-origin', 'origin-when-cross-origin', 'strict-origin-when-cross-origin', 'unsafe-url'])],
    ['signal', (value) => {
      if (value !== null && !(value instanceof AbortSignalClass))
        throw new TypeError("Failed to construct 'Request': member signal is not of type AbortSignal.");
      return value;
    }],
    ['window', (value) => value],
  ];
  const requestInit = (init) => {
    if (init === undefined || init === null) return {};
    if (!isObject(init)) throw new TypeError("Failed to construct 'Request': The provided value is not of type 'RequestInit'.");
    const out = {};
    for (const [name, convert] of requestInitMembers) {
      const value = init[name];
      if (value !== undefined) out[name] = convert(value);
    }
    return out;
  };
  const corsSafeMethods = new Set(['GET', 'HEAD', 'POST']);
  // A logic context has an opaque origin: no referrer URL is of its origin,
  // so each one given stands for the client.
  const readReferrer = (referrer) => {
    if (referrer === '') return 'no-referrer';
    try {
      new URLClass(referrer);
    } catch {
      throw new TypeError(`Failed to construct 'Request': Referrer '${referrer}' is not a valid URL.`);
    }
    return 'client';
  };

  class Request {
    constructor(input, init = undefined) {
      required(1, arguments.length, "construct 'Request'");
      let base = null;
      if (requestState.has(input)) base = requestOf(input);
      const url = base ? base.url : parseUrl(String(input), "construct 'Request'");
      const options = requestInit(init);
      const given = Object.keys(options).length > 0;
      if (options.window !== undefined && options.window !== null)
        throw new TypeError("Failed to construct 'Request': The 'window' member of RequestInit can only be null.");
      let method = base ? base.method : 'GET';
      if (options.method !== undefined) {
        method = options.method;
        if (!tokenPattern.test(method)) throw new TypeError(`Failed to construct 'Request': '${method}' is not a valid HTTP method.`);
        if (methods.has(method.toUpperCase())) method = method.toUpperCase();
        if (/^(CONNECT|TRACE|TRACK)$/i.test(method)) throw new TypeError(`Failed to construct 'Request': '${method}' HTTP method is unsupported.`);
      }
      let mode = base ? base.mode : 'cors';
      if (options.mode === 'navigate')
        throw new TypeError("Failed to construct 'Request': Cannot construct a Request with a RequestInit whose mode member is set as 'navigate'.");
      if (options.mode !== undefined) mode = options.mode;
      if (mode === 'navigate' && given) mode = 'same-origin';
      const credentials = options.credentials ?? (base ? base.credentials : 'same-origin');
      const cache = options.cache ?? (base ? base.cache : 'default');
      if (cache === 'only-if-cached' && mode !== 'same-origin')
        throw new TypeError("Failed to construct 'Request': 'only-if-cached' can be set only with 'same-origin' mode");
      const redirect = options.redirect ?? (base ? base.redirect : 'follow');
      const integrity = options.integrity ?? (base ? base.integrity : '');
      const keepalive = options.keepalive ?? (base ? base.keepalive : false);
      // Init members given: the referrer and its policy start afresh.
      let referrer = base && !given ? base.referrer : 'client';
      let referrerPolicy = base && !given ? base.referrerPolicy : '';
      if (options.referrer !== undefined) referrer = readReferrer(options.referrer);
      if (options.referrerPolicy !== undefined) referrerPolicy = options.referrerPolicy;
      if (mode === 'no-cors' && !corsSafeMethods.has(method))
        throw new TypeError(`Failed to construct 'Request': '${method}' is unsupported in no-cors mode.`);
      let signal = base ? base.signal : null;
      if (options.signal !== undefined) signal = options.signal;
      const headers = new Headers(options.headers !== undefined ? options.headers : base ? base.headers : undefined);
      const initBody = options.body !== undefined && options.body !== null ? options.body : null;
      const inputBody = base ? base.body : null;
      if ((initBody !== null || inputBody !== null) && (method === 'GET' || method === 'HEAD'))
        throw new TypeError("Failed to construct 'Request': Request with GET/HEAD method cannot have body.");
      let body = null;
      if (initBody !== null) {
        body = extractBody(initBody, keepalive);
        if (body.stream && options.duplex === undefined)
          throw new TypeError("Failed to construct 'Request': The duplex member must be specified for a request with a streaming body");
      }
      const streamed = body ? Boolean(body.stream) : Boolean(inputBody && (inputBody.stream || inputBody.native || inputBody.streamObject));
      if (streamed && mode !== 'same-origin' && mode !== 'cors')
        throw new TypeError("Failed to construct 'Request': A streaming body needs the 'same-origin' or 'cors' mode.");
      if (!body && inputBody) {
        if (disturbed(base)) throw new TypeError("Failed to construct 'Request': Cannot construct a Request with a Request object that has already been used.");
        body = inputBody;
        base.used = true;
      }
      if (body && body.type !== null && !headers.has('content-type')) headers.append('content-type', body.type);
      headersOf(headers).guard = 'request';
      const state = {
        kind: 'Request', url, method, headers, body, redirect, mode, credentials, cache, integrity, keepalive, referrer,
        referrerPolicy, signal: followingSignal(signal), used: false,
      };
      requestState.set(this, state);
      bodyState.set(this, state);
    }
    get method() { return requestOf(this).method; }
    get url() { return requestOf(this).url; }
    get headers() { return requestOf(this).headers; }
    get signal() { return requestOf(this).signal; }
    get redirect() { return requestOf(this).redirect; }
    get duplex() { requestOf(this); return 'half'; }
    get cache() { return requestOf(this).cache; }
    get credentials() { return requestOf(this).credentials; }
    get mode() { return requestOf(this).mode; }
    get referrer() {
      const { referrer } = requestOf(this);
      return referrer === 'no-referrer' ? '' : referrer === 'client' ? 'about:client' : referrer;
    }
    get referrerPolicy() { return requestOf(this).referrerPolicy; }
    get integrity() { return requestOf(this).integrity; }
    get keepalive() { return requestOf(this).keepalive; }
    get destination() { requestOf(this); return ''; }
    clone() {
      const state = requestOf(this);
      if (disturbed(state)) throw new TypeError("Failed to execute 'clone' on 'Request': Request body is already used");
      const copy = new Request(state.url);
      const copyState = requestOf(copy);
      Object.assign(copyState, state, {
        headers: headersFrom(headersOf(state.headers).list, headersOf(state.headers).guard),
        signal: followingSignal(state.signal), used: false, body: cloneBody(state),
      });
      return copy;
    }
  }
  addBodyMethods(Request);
  Object.defineProperty(Request.prototype, Symbol.toStringTag, { value: 'Request', configurable: true });

  // ---- Response ------------------------------------------------------------
  const nullBodyStatus = new Set([101, 103, 204, 205, 304]);
  const redirectStatus = new Set([301, 302, 303, 307, 308]);
  const responseState = new WeakMap();
  const responseOf = (response) => {
    const state = responseState.get(response);
    if (!state) throw new TypeError('Illegal invocation');
    return state;
  };
  let adopted = null;
  const makeResponse = (state) => {
    adopted = state;
    try {
      return new Response();
    } finally {
      adopted = null;
    }
  };
  // WebIDL unsigned short: truncated and wrapped modulo 2^16, 0 for NaN or an infinity.
  const unsignedShort = (value) => {
    const number = Number(value);
    if (!Number.isFinite(number)) return 0;
    const wrapped = Math.trunc(number) % 65536;
    return wrapped < 0 ? wrapped + 65536 : wrapped + 0;
  };
  const initResponse = (state, init, what) => {
    const options = init ?? {};
    if (!isObject(options)) throw new TypeError(`Failed to ${what}: The provided value is not of type 'ResponseInit'.`);
    const status = options.status === undefined ? 200 : unsignedShort(options.status);
    if (status < 200 || status > 599)
      throw new RangeError(`Failed to ${what}: The status provided (${options.status}) is outside the range [200, 599].`);
    const statusText = options.statusText === undefined ? '' : String(options.statusText);
    if (/[^\t\x20-\x7e\x80-\xff]/.test(statusText)) throw new TypeError(`Failed to ${what}: Invalid statusText`);
    state.status = status;
    state.statusText = statusText;
    if (options.headers !== undefined) state.headers = new Headers(options.headers);
  };

  class Response {
    constructor(body = null, init = undefined) {
      if (adopted) {
        responseState.set(this, adopted);
        bodyState.set(this, adopted);
        return;
      }
      const state = { kind: 'Response', type: 'default', url: '', redirected: false, status: 200, statusText: '', headers: new Headers(), body: null, used: false };
      initResponse(state, init, "construct 'Response'");
      if (body !== null && body !== undefined) {
        if (nullBodyStatus.has(state.status)) throw new TypeError("Failed to construct 'Response': Response with null body status cannot have body");
        state.body = extractBody(body);
        if (state.body.type !== null && !state.headers.has('content-type')) state.headers.append('content-type', state.body.type);
      }
      responseState.set(this, state);
      bodyState.set(this, state);
    }
    static error() {
      const response = makeResponse({ kind: 'Response', type: 'error', url: '', redirected: false, status: 0, statusText: '', headers: new Headers(), body: null, used: false });
      headersOf(responseOf(response).headers).guard = 'immutable';
      return response;
    }
    static redirect(url, status = 302) {
      required(1, arguments.length, "execute 'redirect' on 'Response'");
      let target;
      try {
        target = new URLClass(String(url)).href;
      } catch {
        throw new TypeError(`Failed to execute 'redirect' on 'Response': Invalid URL "${url}"`);
      }
      status = unsignedShort(status);
      if (!redirectStatus.has(status)) throw new RangeError(`Failed to execute 'redirect' on 'Response': Invalid status code`);
      const response = makeResponse({ kind: 'Response', type: 'default', url: '', redirected: false, status, statusText: '', headers: new Headers([['location', target]]), body: null, used: false });
      headersOf(responseOf(response).headers).guard = 'immutable';
      return response;
    }
    static json(data, init = undefined) {
      required(1, arguments.length, "execute 'json' on 'Response'");
      const text = JSON.stringify(data);
      if (text === undefined) throw new TypeError("Failed to execute 'json' on 'Response': The data is not JSON serializable");
      const response = new Response(text, init);
      const headers = responseOf(response).headers;
      if (!init || init.headers === undefined || !new Headers(init.headers).has('content-type')) headers.set('content-type', 'application/json');
      return response;
    }
    get type() { return responseOf(this).type; }
    get url() { return responseOf(this).url; }
    get redirected() { return responseOf(this).redirected; }
    get status() { return responseOf(this).status; }
    get ok() { const { status } = responseOf(this); return status >= 200 && status <= 299; }
    get statusText() { return responseOf(this).statusText; }
    get headers() { return responseOf(this).headers; }
    clone() {
      const state = responseOf(this);
      if (disturbed(state)) throw new TypeError("Failed to execute 'clone' on 'Response': Response body is already used");
      const copy = { ...state, headers: headersFrom(headersOf(state.headers).list, headersOf(state.headers).guard), used: false };
      copy.body = cloneBody(state);
      return makeResponse(copy);
    }
  }
  addBodyMethods(Response);
  Object.defineProperty(Response.prototype, Symbol.toStringTag, { value: 'Response', configurable: true });

  // ---- fetch ---------------------------------------------------------------
  // Fields the runtime sets itself, never taken from the script: they decide
  // how the message is framed.
  const hopHeaders = new Set(['content-length', 'transfer-encoding', 'connection', 'host', 'keep-alive', 'te', 'upgrade', 'expect', 'trailer']);
  const contentHeaders = ['content-encoding', 'content-language', 'content-location', 'content-type', 'content-length'];

  const pumpUpload = async (id, stream, record) => {
    const reader = openReader(stream);
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (record.done) { reader.cancel(record.failure).catch(() => {}); return; }
        if (done) break;
        const bytes = value instanceof Uint8Array ? value : copyBytes(value);
        if (!bytes) throw new TypeError('fetch failed: the request body stream gave a chunk that is not bytes');
        if (!(await nativeWrite(id, bytes))) { reader.cancel().catch(() => {}); return; }
      }
      nativeWrite(id, null);
    } catch (error) {
      if (!record.done) {
        record.failure = error instanceof TypeError ? error : new TypeError(`fetch failed: the request body stream failed: ${error}`);
        finishNative(record, record.failure);
      }
    }
  };

  // A data: URL's response, from its own bytes: no network and no policy
  // asked. The MIME type before the comma (text/plain;charset=US-ASCII when
  // empty or unparsable), the rest percent-decoded, then base64-decoded when
  // the type ends in ";base64".
  const percentDecode = (bytes) => {
    const out = [];
    const hex = (b) => (b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x46) || (b >= 0x61 && b <= 0x66);
    for (let i = 0; i < bytes.length; i++) {
      if (bytes[i] === 0x25 && i + 2 < bytes.length && hex(bytes[i + 1]) && hex(bytes[i + 2])) {
        out.push(parseInt(String.fromCharCode(bytes[i + 1], bytes[i + 2]), 16));
        i += 2;
      } else {
        out.push(bytes[i]);
      }
    }
    return Uint8Array.from(out);
  };
  const dataResponse = (state) => {
    const url = state.url.replace(/#.*$/, '');
    const input = url.slice('data:'.length);
    const comma = input.indexOf(',');
    if (comma < 0) throw new TypeError('fetch failed: the data: URL has no comma');
    let type = input.slice(0, comma).replace(/^[\t\n\f\r ]+|[\t\n\f\r ]+$/g, '');
    let body = percentDecode(encoder.encode(input.slice(comma + 1)));
    const base64 = /;[ ]*base64$/i.exec(type);
    if (base64) {
      type = type.slice(0, base64.index);
      let text;
      try {
        let latin1 = '';
        for (let i = 0; i < body.length; i += 8192) latin1 += String.fromCharCode.apply(null, body.subarray(i, i + 8192));
        text = atob(latin1);
      } catch {
        throw new TypeError('fetch failed: the data: URL is not valid base64');
      }
      body = Uint8Array.from(text, (c) => c.charCodeAt(0));
    }
    if (type.startsWith(';')) type = `text/plain${type}`;
    const mime = parseMimeType(type);
    const contentType = mime ? serializeMimeType(mime) : 'text/plain;charset=US-ASCII';
    const hasBody = state.method !== 'HEAD';
    return makeResponse({
      kind: 'Response', type: 'basic', url, redirected: false, status: 200, statusText: 'OK',
      headers: headersFrom([['Content-Type', contentType]], 'immutable'),
      body: hasBody ? { bytes: body, type: null } : null, used: false,
    });
  };

  // The bytes of keepalive bodies in flight together: at most 64 KiB.
  const keepaliveLimit = 65536;
  let keepaliveBytes = 0;

  async function fetch(input, init = undefined) {
    required(1, arguments.length, "execute 'fetch'");
    const request = new Request(input, init);
    const state = requestOf(request);
    const signal = state.signal;
    if (signal.aborted) throw signal.reason;
    if (state.url.startsWith('data:')) {
      if (state.body) state.used = true;
      return dataResponse(state);
    }
    if (!state.keepalive || !state.body) return await send(state);
    state.used = true;
    const bytes = await fixedBytes(state.body);
    if (!bytes) throw new TypeError('fetch failed: a keepalive body cannot be a stream');
    const size = bytes.length;
    if (keepaliveBytes + size > keepaliveLimit)
      throw new TypeError(`fetch failed: keepalive bodies in flight may hold ${keepaliveLimit} bytes at most`);
    keepaliveBytes += size;
    try {
      return await send(state);
    } finally {
      keepaliveBytes -= size;
    }
  }

  async function send(state) {
    const signal = state.signal;
    let url = state.url;
    let method = state.method;
    let list = headersOf(state.headers).list.filter(([name]) => !hopHeaders.has(name.toLowerCase()));
    if (!list.some(([name]) => name.toLowerCase() === 'accept')) list.push(['accept', '*/*']);
    if (!list.some(([name]) => name.toLowerCase() === 'user-agent')) list.push(['user-agent', userAgent]);
    let body = state.body;
    if (body) state.used = true;
    let bytes = body && !body.stream ? await fixedBytes(body) : null;
    const urlList = [url];
    for (let hop = 0; ; hop++) {
      if (signal.aborted) throw signal.reason;
      const streamed = Boolean(body && body.stream);
      const [id, head] = start(url, method, list.map(([n]) => n), list.map(([, v]) => v), bytes, streamed);
      const record = { id, done: false, failure: null, signal, onAbort: null };
      record.onAbort = () => {
        if (!record.done) record.failure = signal.reason;
        finishNative(record, signal.reason);
      };
      signal.addEventListener('abort', record.onAbort);
      if (streamed) pumpUpload(id, body.stream, record);
      let answer;
      try {
        answer = await head;
      } catch (error) {
        finishNative(record);
        throw record.failure || error;
      }
      // Conflicting lengths leave the message's end unknown: a network error.
      const lengths = answer.headers.filter(([name]) => name.toLowerCase() === 'content-length')
        .flatMap(([, value]) => value.split(',').map((item) => item.replace(/^[\t ]+|[\t ]+$/g, '')));
      if (new Set(lengths).size > 1) {
        finishNative(record);
        throw new TypeError('fetch failed: the response has conflicting Content-Length values');
      }
      const isRedirect = redirectStatus.has(answer.status);
      if (isRedirect && state.redirect !== 'follow') {
        finishNative(record);
        if (state.redirect === 'error') throw new TypeError('fetch failed: redirect mode is set to error');
        // Manual: an opaque-redirect response; its target is not requested.
        const opaque = makeResponse({
          kind: 'Response', type: 'opaqueredirect', url: url.replace(/#.*$/, ''), redirected: urlList.length > 1,
          status: 0, statusText: '', headers: headersFrom([], 'immutable'), body: null, used: false,
        });
        return opaque;
      }
      // The header's bytes are read as UTF-8, as browsers read a Location.
      const locationBytes = isRedirect
        ? (answer.headers.find(([name]) => name.toLowerCase() === 'location') || [])[1]
        : undefined;
      const location = locationBytes === undefined
        ? undefined
        : decoder.decode(Uint8Array.from(locationBytes, (c) => c.charCodeAt(0)));
      if (location !== undefined) {
        finishNative(record);
        if (hop + 1 > maxRedirects) throw new TypeError('fetch failed: redirect count exceeded');
        let next;
        try {
          next = new URLClass(location, url);
        } catch {
          throw new TypeError(`fetch failed: invalid redirect location "${location}"`);
        }
        if (next.protocol !== 'http:' && next.protocol !== 'https:')
          throw new TypeError(`fetch failed: redirect to unsupported scheme "${next.protocol}"`);
        if (next.username || next.password) throw new TypeError('fetch failed: redirect to a URL with credentials');
        if (streamed && answer.status !== 303) throw new TypeError('fetch failed: cannot follow a redirect with a streamed body');
        if (((answer.status === 301 || answer.status === 302) && method === 'POST') ||
            (answer.status === 303 && method !== 'GET' && method !== 'HEAD')) {
          method = 'GET';
          body = null;
          bytes = null;
          list = list.filter(([name]) => !contentHeaders.includes(name.toLowerCase()));
        }
        // Credentials go no further than the origin they were given for.
        if (next.origin !== new URLClass(url).origin)
          list = list.filter(([name]) => !['authorization', 'cookie', 'proxy-authorization'].includes(name.toLowerCase()));
        url = next.href;
        urlList.push(url);
        continue;
      }
      const hasBody = method !== 'HEAD' && !nullBodyStatus.has(answer.status);
      if (!hasBody) finishNative(record);
      const response = makeResponse({
        kind: 'Response', type: 'basic', url: urlList[urlList.length - 1].replace(/#.*$/, ''), redirected: urlList.length > 1,
        status: answer.status, statusText: answer.statusText, headers: headersFrom(answer.headers, 'immutable'),
        body: hasBody ? { native: record, type: null } : null, used: false,
      });
      return response;
    }
  }

  const define = internals.defineGlobal;
  define('Headers', Headers);
  define('FormData', FormData);
  define('Request', Request);
  define('Response', Response);
  define('fetch', fetch);
})