(function (internals) {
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
})