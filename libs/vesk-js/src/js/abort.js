(function (internals) {
  'use strict';
  // The classes of the modules it needs, as they defined them: a module may be
  // installed after the application replaced their globals.
  const EventTargetBase = internals.EventTarget;
  const trustedEvent = internals.trustedEvent;
  const DOMExceptionClass = internals.DOMException;
  const setTimer = internals.setTimeout;
  // Firing goes through the dispatch as defined, never one the script put
  // on a signal or its prototypes.
  const dispatch = EventTargetBase.prototype.dispatchEvent;
  const signalState = new WeakMap();
  let constructing = false;

  const stateOf = (signal) => {
    const state = signalState.get(signal);
    if (!state) throw new TypeError('Illegal invocation');
    return state;
  };

  const newSignal = () => {
    constructing = true;
    try {
      return new AbortSignal();
    } finally {
      constructing = false;
    }
  };

  // Aborting twice does nothing; listeners that throw are reported by the
  // dispatch and never reach the caller. Signals made by any() follow their
  // sources: they take the reason first, then fire after the source did.
  const signalAbort = (signal, reason) => {
    const state = stateOf(signal);
    if (state.aborted) return;
    state.aborted = true;
    state.reason = reason !== undefined ? reason : new DOMExceptionClass('signal is aborted without reason', 'AbortError');
    const following = [];
    for (const dependent of state.dependents) {
      const other = stateOf(dependent);
      if (other.aborted) continue;
      other.aborted = true;
      other.reason = state.reason;
      following.push(dependent);
    }
    state.dependents.clear();
    // Each signal runs its abort algorithms, then fires its event.
    const abortSteps = (target) => {
      const algorithms = stateOf(target).algorithms.splice(0);
      for (const algorithm of algorithms) algorithm();
      dispatch.call(target, trustedEvent('abort'));
    };
    abortSteps(signal);
    for (const dependent of following) {
      stateOf(dependent).dependents.clear();
      abortSteps(dependent);
    }
  };
  // The longest delay one timer takes; longer timeouts wait in steps.
  const maxTimerDelay = 2 ** 31 - 1;
  const after = (delay, steps) => {
    if (delay > maxTimerDelay) setTimer(() => after(delay - maxTimerDelay, steps), maxTimerDelay);
    else setTimer(steps, delay);
  };

  class AbortSignal extends EventTargetBase {
    constructor() {
      if (!constructing) throw new TypeError('Illegal constructor');
      super();
      // sources: the signals an any() signal follows (never themselves
      // followers); dependents: the any() signals following this one.
      signalState.set(this, {
        aborted: false, reason: undefined, onabort: null, handlerListener: null, sources: null, dependents: new Set(),
        algorithms: [],
      });
    }
    get aborted() { return stateOf(this).aborted; }
    get reason() { return stateOf(this).reason; }
    throwIfAborted() {
      const state = stateOf(this);
      if (state.aborted) throw state.reason;
    }
    get onabort() { return stateOf(this).onabort; }
    set onabort(handler) {
      const state = stateOf(this);
      state.onabort = typeof handler === 'function' || (typeof handler === 'object' && handler !== null) ? handler : null;
      if (state.onabort && !state.handlerListener) {
        state.handlerListener = (event) => {
          const current = state.onabort;
          if (typeof current === 'function') current.call(this, event);
        };
        this.addEventListener('abort', state.handlerListener);
      }
    }
    static abort(reason = undefined) {
      const signal = newSignal();
      signalAbort(signal, reason);
      return signal;
    }
    static any(signals) {
      const list = [];
      for (const signal of signals) {
        if (!signalState.has(signal))
          throw new TypeError("Failed to execute 'any' on 'AbortSignal': Failed to convert value to 'AbortSignal'.");
        list.push(signal);
      }
      const result = newSignal();
      const aborted = list.find((signal) => stateOf(signal).aborted);
      if (aborted) {
        const state = stateOf(result);
        state.aborted = true;
        state.reason = stateOf(aborted).reason;
        return result;
      }
      const sources = new Set();
      for (const signal of list) {
        const followed = stateOf(signal).sources;
        for (const source of followed || [signal]) sources.add(source);
      }
      stateOf(result).sources = sources;
      for (const source of sources) stateOf(source).dependents.add(result);
      return result;
    }
    static timeout(milliseconds) {
      const delay = Math.trunc(Number(milliseconds));
      if (!Number.isFinite(delay) || delay < 0 || delay > Number.MAX_SAFE_INTEGER)
        throw new TypeError("Failed to execute 'timeout' on 'AbortSignal': Value is outside the 'unsigned long long' value range.");
      const signal = newSignal();
      after(delay, () => signalAbort(signal, new DOMExceptionClass('signal timed out', 'TimeoutError')));
      return signal;
    }
  }
  Object.defineProperty(AbortSignal.prototype, Symbol.toStringTag, { value: 'AbortSignal', configurable: true });

  const controllerSignals = new WeakMap();
  class AbortController {
    constructor() { controllerSignals.set(this, newSignal()); }
    get signal() {
      const signal = controllerSignals.get(this);
      if (!signal) throw new TypeError('Illegal invocation');
      return signal;
    }
    abort(reason = undefined) { signalAbort(this.signal, reason); }
  }
  Object.defineProperty(AbortController.prototype, Symbol.toStringTag, { value: 'AbortController', configurable: true });

  const define = internals.defineGlobal;
  define('AbortSignal', AbortSignal);
  define('AbortController', AbortController);
  internals.AbortSignal = AbortSignal;
  // For event listeners given a signal: steps run as it aborts, before its
  // abort event.
  internals.isAbortSignal = (value) => signalState.has(value);
  internals.addAbortAlgorithm = (signal, algorithm) => { stateOf(signal).algorithms.push(algorithm); };
  internals.AbortController = AbortController;
})