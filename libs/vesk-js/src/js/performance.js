(function (internals) {
  'use strict';
  // The performance interfaces, made when a script first reads one of their
  // globals (the timer module's accessors): most contexts never time
  // anything, and the performance object is an event target, whose module
  // is then installed too. The clock and the clone are the context's own,
  // as they stood when it was made.
  const now = internals.highResNow;
  const timeOrigin = internals.timeOrigin;
  const clone = internals.structuredClone;

  const DOMException = () => internals.DOMException;

  const entries = new WeakMap();
  const stateOf = (entry) => {
    const state = entries.get(entry);
    if (!state) throw new TypeError('Illegal invocation');
    return state;
  };
  const constructing = Symbol('constructing');

  class PerformanceEntry {
    constructor(key = undefined, state = undefined) {
      if (key !== constructing) throw new TypeError('Illegal constructor');
      entries.set(this, state);
    }
    get name() { return stateOf(this).name; }
    get entryType() { return stateOf(this).entryType; }
    get startTime() { return stateOf(this).startTime; }
    get duration() { return stateOf(this).duration; }
    toJSON() {
      const state = stateOf(this);
      return { name: state.name, entryType: state.entryType, startTime: state.startTime, duration: state.duration };
    }
  }

  // A time stamp given by the script is a finite double, never negative.
  const timestamp = (value, what) => {
    const number = Number(value);
    if (!Number.isFinite(number)) throw new TypeError(`${what} is not a finite number.`);
    if (number < 0) throw new TypeError(`${what} ${number} is a negative time stamp.`);
    return number;
  };
  const dictionary = (value, what) => {
    if (value === undefined || value === null) return {};
    if (typeof value !== 'object' && typeof value !== 'function') throw new TypeError(`${what} is not an object.`);
    return value;
  };

  class PerformanceMark extends PerformanceEntry {
    constructor(markName, markOptions = undefined) {
      if (arguments.length === 0)
        throw new TypeError("Failed to construct 'PerformanceMark': 1 argument required, but only 0 present.");
      const name = String(markName);
      const options = dictionary(markOptions, "Failed to construct 'PerformanceMark': markOptions");
      const detail = options.detail;
      const given = options.startTime;
      const startTime = given === undefined ? now() : timestamp(given, "Failed to construct 'PerformanceMark': startTime");
      super(constructing, {
        name, entryType: 'mark', startTime, duration: 0,
        detail: detail === undefined || detail === null ? null : clone(detail),
      });
    }
    get detail() {
      const state = stateOf(this);
      if (state.entryType !== 'mark') throw new TypeError('Illegal invocation');
      return state.detail;
    }
  }

  class PerformanceMeasure extends PerformanceEntry {
    constructor(key = undefined, state = undefined) {
      if (key !== constructing) throw new TypeError('Illegal constructor');
      super(key, state);
    }
    get detail() {
      const state = stateOf(this);
      if (state.entryType !== 'measure') throw new TypeError('Illegal invocation');
      return state.detail;
    }
  }

  // The navigation timing names stand for moments a worker has not got.
  const navigationTimings = new Set(['navigationStart', 'unloadEventStart', 'unloadEventEnd', 'redirectStart',
    'redirectEnd', 'fetchStart', 'domainLookupStart', 'domainLookupEnd', 'connectStart', 'connectEnd',
    'secureConnectionStart', 'requestStart', 'responseStart', 'responseEnd', 'domLoading', 'domInteractive',
    'domContentLoadedEventStart', 'domContentLoadedEventEnd', 'domComplete', 'loadEventStart', 'loadEventEnd']);

  const buffers = new WeakMap();
  const bufferOf = (performance) => {
    const buffer = buffers.get(performance);
    if (!buffer) throw new TypeError('Illegal invocation');
    return buffer;
  };
  // A mark is a name (the latest mark of that name) or a time stamp.
  const markTime = (buffer, mark) => {
    if (typeof mark === 'number') return timestamp(mark, "Failed to execute 'measure' on 'Performance':");
    const name = String(mark);
    if (navigationTimings.has(name))
      throw new TypeError(`Failed to execute 'measure' on 'Performance': '${name}' is a navigation timing, which a worker has not got.`);
    for (let i = buffer.length - 1; i >= 0; i--) {
      const state = entries.get(buffer[i]);
      if (state.entryType === 'mark' && state.name === name) return state.startTime;
    }
    throw new (DOMException())(`Failed to execute 'measure' on 'Performance': The mark '${name}' does not exist.`,
      'SyntaxError');
  };
  const byTime = (list) => list.slice().sort((a, b) => entries.get(a).startTime - entries.get(b).startTime);
  const clearOf = (buffer, type, name) => {
    const keep = buffer.filter((entry) => {
      const state = entries.get(entry);
      return state.entryType !== type || (name !== undefined && state.name !== String(name));
    });
    buffer.length = 0;
    buffer.push(...keep);
  };

  const EventTarget = internals.EventTarget;
  class Performance extends EventTarget {
    constructor(key = undefined) {
      if (key !== constructing) throw new TypeError('Illegal constructor');
      super();
      buffers.set(this, []);
    }
    now() { bufferOf(this); return now(); }
    get timeOrigin() { bufferOf(this); return timeOrigin; }
    toJSON() { bufferOf(this); return { timeOrigin }; }
    mark(markName, markOptions = undefined) {
      const buffer = bufferOf(this);
      if (arguments.length === 0)
        throw new TypeError("Failed to execute 'mark' on 'Performance': 1 argument required, but only 0 present.");
      const entry = new PerformanceMark(markName, markOptions);
      buffer.push(entry);
      return entry;
    }
    measure(measureName, startOrMeasureOptions = undefined, endMark = undefined) {
      const buffer = bufferOf(this);
      if (arguments.length === 0)
        throw new TypeError("Failed to execute 'measure' on 'Performance': 1 argument required, but only 0 present.");
      const name = String(measureName);
      // A mark name, or measure options (any object, and null or undefined).
      const given = startOrMeasureOptions;
      const isOptions = given === undefined || given === null || typeof given === 'object' || typeof given === 'function';
      const options = isOptions ? dictionary(given) : {};
      // Members read once, in the dictionary's order.
      const detail = options.detail, duration = options.duration, end = options.end, begin = options.start;
      const filled = isOptions && (begin !== undefined || end !== undefined || duration !== undefined || detail !== undefined);
      const fail = (why) => new TypeError(`Failed to execute 'measure' on 'Performance': ${why}`);
      if (filled) {
        if (endMark !== undefined) throw fail('an end mark is given beside measure options.');
        if (begin === undefined && end === undefined) throw fail('the measure options give neither start nor end.');
        if (begin !== undefined && duration !== undefined && end !== undefined)
          throw fail('the measure options give start, duration and end together.');
      }
      const span = () => timestamp(duration, "Failed to execute 'measure' on 'Performance': duration");
      let endTime;
      if (endMark !== undefined) endTime = markTime(buffer, endMark);
      else if (filled && end !== undefined) endTime = markTime(buffer, end);
      else if (filled && begin !== undefined && duration !== undefined) endTime = markTime(buffer, begin) + span();
      else endTime = now();
      let startTime;
      if (filled && begin !== undefined) startTime = markTime(buffer, begin);
      else if (filled && duration !== undefined && end !== undefined) startTime = markTime(buffer, end) - span();
      else if (!isOptions) startTime = markTime(buffer, String(given));
      else startTime = 0;
      const entry = new PerformanceMeasure(constructing, {
        name, entryType: 'measure', startTime, duration: endTime - startTime,
        detail: filled && detail !== undefined && detail !== null ? clone(detail) : null,
      });
      buffer.push(entry);
      return entry;
    }
    clearMarks(markName = undefined) { clearOf(bufferOf(this), 'mark', markName); }
    clearMeasures(measureName = undefined) { clearOf(bufferOf(this), 'measure', measureName); }
    getEntries() { return byTime(bufferOf(this)); }
    getEntriesByType(type) {
      const wanted = String(type);
      return byTime(bufferOf(this).filter((entry) => entries.get(entry).entryType === wanted));
    }
    getEntriesByName(name, type = undefined) {
      const wanted = String(name);
      const kind = type === undefined ? undefined : String(type);
      return byTime(bufferOf(this).filter((entry) => {
        const state = entries.get(entry);
        return state.name === wanted && (kind === undefined || state.entryType === kind);
      }));
    }
  }

  for (const [type, tag] of [[PerformanceEntry, 'PerformanceEntry'], [PerformanceMark, 'PerformanceMark'],
    [PerformanceMeasure, 'PerformanceMeasure'], [Performance, 'Performance']]) {
    Object.defineProperty(type.prototype, Symbol.toStringTag, { value: tag, configurable: true });
  }
  return { PerformanceEntry, PerformanceMark, PerformanceMeasure, Performance, performance: new Performance(constructing) };
})