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

  // The Console standard's state: counts and timers by label, and the group
  // stack, whose depth indents every line printed.
  const now = internals.consoleClock;
  const counts = new Map();
  const timers = new Map();
  let indent = '';
  const print = (level, text) => {
    write(level, indent ? indent + text.split('\n').join(`\n${indent}`) : text);
  };
  const label = (value) => (value === undefined ? 'default' : String(value));
  const elapsed = (start) => {
    const ms = now() - start;
    return ms < 1000 ? `${ms.toFixed(3)}ms` : `${(ms / 1000).toFixed(3)}s`;
  };

  const cell = (value) => {
    if (typeof value === 'string') return `'${value}'`;
    return inspect(value, 3, [], false);
  };
  // Rows are the data's own keys (a Map's entries by iteration index, with
  // a Key column), columns the keys of its object rows or the given
  // properties, with a Values column for primitive rows.
  const table = (data, properties) => {
    const isMap = data instanceof Map;
    const entries = isMap ? Array.from(data, ([key, row], i) => [String(i), row, key])
      : Object.keys(data).map((key) => [key, data[key]]);
    const columns = [];
    let values = false;
    if (properties !== undefined) {
      for (const p of Array.from(properties, String)) if (!columns.includes(p)) columns.push(p);
    }
    for (const [, row] of entries) {
      if (row !== null && typeof row === 'object') {
        if (properties === undefined)
          for (const column of Object.keys(row)) if (!columns.includes(column)) columns.push(column);
      } else {
        values = true;
      }
    }
    const head = [isMap ? '(iteration index)' : '(index)', ...(isMap ? ['Key'] : []), ...columns];
    if (values) head.push('Values');
    const body = entries.map(([index, row, key]) => {
      const isObject = row !== null && typeof row === 'object';
      const line = [index, ...(isMap ? [cell(key)] : [])];
      for (const column of columns) line.push(isObject && Object.hasOwn(row, column) ? cell(row[column]) : '');
      if (values) line.push(isObject ? '' : cell(row));
      return line;
    });
    const widths = head.map((title, i) => Math.max(title.length, ...body.map((line) => line[i].length)) + 2);
    const rule = (l, m, r) => l + widths.map((w) => '─'.repeat(w)).join(m) + r;
    const line = (cells) => `│${cells.map((text, i) => ` ${text}`.padEnd(widths[i])).join('│')}│`;
    return [rule('┌', '┬', '┐'), line(head), rule('├', '┼', '┤'), ...body.map(line), rule('└', '┴', '┘')].join('\n');
  };

  const method = (level) => function (...args) { print(level, format(args)); };
  const console = {
    log: method(INFO),
    info: method(INFO),
    debug: method(DEBUG),
    warn: method(WARN),
    error: method(ERROR),
    dirxml: method(INFO),
    trace(...args) {
      const stack = (new Error().stack || '').split('\n').slice(1).join('\n').replace(/\s+$/, '');
      print(DEBUG, `Trace${args.length ? `: ${format(args)}` : ''}${stack ? `\n${stack}` : ''}`);
    },
    assert(condition, ...args) {
      if (!condition) print(ERROR, `Assertion failed${args.length ? `: ${format(args)}` : ''}`);
    },
    table(data, properties) {
      if (data === null || typeof data !== 'object') return print(INFO, format([data]));
      let text;
      try { text = table(data, properties); } catch (e) { text = show(data); }
      print(INFO, text);
    },
    dir(item) { print(INFO, typeof item === 'string' ? JSON.stringify(item) : show(item)); },
    count(name) {
      const key = label(name);
      const count = (counts.get(key) || 0) + 1;
      counts.set(key, count);
      print(INFO, `${key}: ${count}`);
    },
    countReset(name) {
      const key = label(name);
      if (counts.has(key)) counts.set(key, 0);
      else print(WARN, `Count for '${key}' does not exist`);
    },
    group(...args) {
      if (args.length) print(INFO, format(args));
      indent += '  ';
    },
    groupCollapsed(...args) {
      if (args.length) print(INFO, format(args));
      indent += '  ';
    },
    groupEnd() { indent = indent.slice(2); },
    // The log cannot be cleared; the groups end.
    clear() { indent = ''; },
    time(name) {
      const key = label(name);
      if (timers.has(key)) return print(WARN, `Timer '${key}' already exists`);
      timers.set(key, now());
    },
    timeLog(name, ...args) {
      const key = label(name);
      if (!timers.has(key)) return print(WARN, `Timer '${key}' does not exist`);
      print(INFO, `${key}: ${elapsed(timers.get(key))}${args.length ? ` ${format(args)}` : ''}`);
    },
    timeEnd(name) {
      const key = label(name);
      if (!timers.has(key)) return print(WARN, `Timer '${key}' does not exist`);
      const start = timers.get(key);
      timers.delete(key);
      print(INFO, `${key}: ${elapsed(start)}`);
    },
  };
  // A namespace object: its own prototype, tagged as the standard says.
  Object.setPrototypeOf(console, Object.create(Object.prototype));
  Object.defineProperty(console, Symbol.toStringTag, { value: 'console', configurable: true });
  Object.defineProperty(globalThis, 'console', { value: console, writable: true, enumerable: false, configurable: true });
})
