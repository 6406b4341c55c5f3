(function (internals) {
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
      writable: true, enumerable: true, configurable: true,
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
            if (((typeof pair !== 'object' || pair === null) && typeof pair !== 'function') ||
                typeof pair[Symbol.iterator] !== 'function')
              throw new TypeError("Failed to construct 'URLSearchParams': The provided value cannot be converted to a sequence.");
            const items = Array.from(pair, usv);
            if (items.length !== 2) throw new TypeError("Failed to construct 'URLSearchParams': Sequence initializer must only contain pair elements");
            state.list.push([items[0], items[1]]);
          }
        } else {
          // A record: keys that convert to the same string are one entry,
          // at the first one's place with the last one's value.
          const record = new Map();
          for (const key of Reflect.ownKeys(init)) {
            const descriptor = Reflect.getOwnPropertyDescriptor(init, key);
            if (!descriptor || !descriptor.enumerable) continue;
            if (typeof key === 'symbol')
              throw new TypeError("Failed to construct 'URLSearchParams': Cannot convert a Symbol value to a string");
            const name = usv(key);
            record.set(name, usv(init[key]));
          }
          state.list = [...record];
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
})