(function (internals) {
  'use strict';
  const report = internals.report;
  const now = internals.highResNow;
  const required = (count, given, what) => {
    if (given < count)
      throw new TypeError(`Failed to ${what}: ${count} argument${count > 1 ? 's' : ''} required, but only ${given} present.`);
  };
  // An InvalidStateError, a DOMException once that module is there.
  const invalidState = (message) => {
    const DOMException = internals.DOMException;
    if (typeof DOMException === 'function') return new DOMException(message, 'InvalidStateError');
    const error = new Error(message);
    error.name = 'InvalidStateError';
    return error;
  };
  const eventState = new WeakMap();
  const targetState = new WeakMap();

  const stateOf = (event) => {
    const state = eventState.get(event);
    if (!state) throw new TypeError('Illegal invocation');
    return state;
  };

  const isTrusted = Object.getOwnPropertyDescriptor({
    get isTrusted() { return stateOf(this).trusted; },
  }, 'isTrusted').get;

  class Event {
    constructor(type, init = undefined) {
      if (arguments.length === 0)
        throw new TypeError("Failed to construct 'Event': 1 argument required, but only 0 present.");
      if (init !== undefined && init !== null && typeof init !== 'object' && typeof init !== 'function')
        throw new TypeError("Failed to construct 'Event': The provided value is not of type 'EventInit'.");
      const options = init ?? {};
      eventState.set(this, {
        type: String(type),
        bubbles: !!options.bubbles,
        cancelable: !!options.cancelable,
        composed: !!options.composed,
        defaultPrevented: false,
        stop: false,
        stopImmediate: false,
        passive: false,
        dispatching: false,
        target: null,
        currentTarget: null,
        phase: 0,
        timeStamp: now(),
        trusted: false,
      });
      // Unforgeable: an own property of every event, one getter for all.
      Object.defineProperty(this, 'isTrusted', { get: isTrusted, enumerable: true, configurable: false });
    }
    get type() { return stateOf(this).type; }
    get target() { return stateOf(this).target; }
    get srcElement() { return stateOf(this).target; }
    get currentTarget() { return stateOf(this).currentTarget; }
    get eventPhase() { return stateOf(this).phase; }
    get bubbles() { return stateOf(this).bubbles; }
    get cancelable() { return stateOf(this).cancelable; }
    get composed() { return stateOf(this).composed; }
    get defaultPrevented() { return stateOf(this).defaultPrevented; }
    get returnValue() { return !stateOf(this).defaultPrevented; }
    set returnValue(value) { if (!value) this.preventDefault(); }
    get cancelBubble() { return stateOf(this).stop; }
    set cancelBubble(value) { if (value) stateOf(this).stop = true; }
    get timeStamp() { return stateOf(this).timeStamp; }
    composedPath() {
      const state = stateOf(this);
      return state.dispatching && state.currentTarget ? [state.currentTarget] : [];
    }
    preventDefault() {
      const state = stateOf(this);
      if (state.cancelable && !state.passive) state.defaultPrevented = true;
    }
    stopPropagation() { stateOf(this).stop = true; }
    // The legacy initializer: does nothing while the event is dispatched.
    initEvent(type, bubbles = false, cancelable = false) {
      required(1, arguments.length, "execute 'initEvent' on 'Event'");
      const state = stateOf(this);
      if (state.dispatching) return;
      Object.assign(state, {
        type: String(type), bubbles: !!bubbles, cancelable: !!cancelable, defaultPrevented: false, stop: false,
        stopImmediate: false, trusted: false, target: null,
      });
    }
    stopImmediatePropagation() {
      const state = stateOf(this);
      state.stop = true;
      state.stopImmediate = true;
    }
  }
  for (const [name, value] of [['NONE', 0], ['CAPTURING_PHASE', 1], ['AT_TARGET', 2], ['BUBBLING_PHASE', 3]]) {
    Object.defineProperty(Event, name, { value, enumerable: true });
    Object.defineProperty(Event.prototype, name, { value, enumerable: true });
  }
  Object.defineProperty(Event.prototype, Symbol.toStringTag, { value: 'Event', configurable: true });

  const listenersOf = (target) => {
    let map = targetState.get(target);
    if (!map) {
      if (target === undefined || target === null || (typeof target !== 'object' && typeof target !== 'function'))
        throw new TypeError('Illegal invocation');
      map = new Map();
      targetState.set(target, map);
    }
    return map;
  };

  // Options are a dictionary (any object, or null or undefined for none) or
  // else a boolean for capture.
  const isDictionary = (options) =>
    options === undefined || options === null || typeof options === 'object' || typeof options === 'function';
  const captureOf = (options) => (isDictionary(options) ? !!(options ?? {}).capture : !!options);
  const flatten = (options) => {
    if (!isDictionary(options)) return { capture: !!options, once: false, passive: false, signal: undefined };
    if (options === undefined || options === null) return { capture: false, once: false, passive: false, signal: undefined };
    // Read as the dictionary's members are: alphabetically, after capture.
    const capture = !!options.capture;
    const once = !!options.once;
    const passive = !!options.passive;
    const signal = options.signal;
    if (signal !== undefined && !(internals.isAbortSignal && internals.isAbortSignal(signal)))
      throw new TypeError("Failed to execute 'addEventListener' on 'EventTarget': member signal is not of type 'AbortSignal'.");
    return { capture, once, passive, signal };
  };

  class EventTarget {
    constructor() { targetState.set(this, new Map()); }

    addEventListener(type, callback, options = undefined) {
      const map = listenersOf(this);
      required(2, arguments.length, "execute 'addEventListener' on 'EventTarget'");
      if (callback === undefined || callback === null) return;
      if (typeof callback !== 'function' && typeof callback !== 'object')
        throw new TypeError("Failed to execute 'addEventListener' on 'EventTarget': parameter 2 is not of type 'Object'.");
      const { capture, once, passive, signal } = flatten(options);
      if (signal !== undefined && signal.aborted) return;
      const key = String(type);
      let list = map.get(key);
      if (!list) {
        list = [];
        map.set(key, list);
      }
      if (list.some((entry) => entry.callback === callback && entry.capture === capture)) return;
      list.push({ callback, capture, once, passive, removed: false });
      if (signal !== undefined) internals.addAbortAlgorithm(signal, () => this.removeEventListener(key, callback, { capture }));
    }

    removeEventListener(type, callback, options = undefined) {
      const map = listenersOf(this);
      required(2, arguments.length, "execute 'removeEventListener' on 'EventTarget'");
      const list = map.get(String(type));
      if (!list) return;
      const capture = captureOf(options);
      const index = list.findIndex((entry) => entry.callback === callback && entry.capture === capture);
      if (index < 0) return;
      list[index].removed = true;
      list.splice(index, 1);
    }

    dispatchEvent(event) {
      const map = listenersOf(this);
      required(1, arguments.length, "execute 'dispatchEvent' on 'EventTarget'");
      const state = eventState.get(event);
      if (!state)
        throw new TypeError("Failed to execute 'dispatchEvent' on 'EventTarget': parameter 1 is not of type 'Event'.");
      if (state.dispatching) throw invalidState('The event is already being dispatched.');
      state.dispatching = true;
      state.target = this;
      state.currentTarget = this;
      state.phase = 2;
      try {
        const list = map.get(state.type);
        if (list) {
          for (const entry of list.slice()) {
            if (entry.removed) continue;
            if (state.stopImmediate) break;
            if (entry.once) this.removeEventListener(state.type, entry.callback, { capture: entry.capture });
            state.passive = entry.passive;
            try {
              if (typeof entry.callback === 'function') {
                entry.callback.call(this, event);
              } else {
                const handler = entry.callback.handleEvent;
                if (typeof handler !== 'function') throw new TypeError("'handleEvent' property of event listener is not callable");
                handler.call(entry.callback, event);
              }
            } catch (error) {
              report(error);
            }
            state.passive = false;
          }
        }
      } finally {
        state.dispatching = false;
        state.currentTarget = null;
        state.phase = 0;
        state.stop = false;
        state.stopImmediate = false;
      }
      return !state.defaultPrevented;
    }
  }
  Object.defineProperty(EventTarget.prototype, Symbol.toStringTag, { value: 'EventTarget', configurable: true });

  // An event with the script's own data.
  const details = new WeakMap();
  class CustomEvent extends Event {
    constructor(type, init = undefined) {
      if (arguments.length === 0)
        throw new TypeError("Failed to construct 'CustomEvent': 1 argument required, but only 0 present.");
      super(type, init);
      const detail = init === undefined || init === null ? undefined : init.detail;
      details.set(this, detail === undefined ? null : detail);
    }
    get detail() {
      if (!details.has(this)) throw new TypeError('Illegal invocation');
      return details.get(this);
    }
    initCustomEvent(type, bubbles = false, cancelable = false, detail = null) {
      required(1, arguments.length, "execute 'initCustomEvent' on 'CustomEvent'");
      if (!details.has(this)) throw new TypeError('Illegal invocation');
      if (stateOf(this).dispatching) return;
      this.initEvent(type, bubbles, cancelable);
      details.set(this, detail);
    }
  }
  Object.defineProperty(CustomEvent.prototype, Symbol.toStringTag, { value: 'CustomEvent', configurable: true });

  const define = internals.defineGlobal;
  define('Event', Event);
  define('CustomEvent', CustomEvent);
  define('EventTarget', EventTarget);
  internals.Event = Event;
  // An event the runtime itself dispatches (isTrusted true).
  internals.trustedEvent = (type) => {
    const event = new Event(type);
    eventState.get(event).trusted = true;
    return event;
  };
  internals.EventTarget = EventTarget;
})