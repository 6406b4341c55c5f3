(function (internals) {
  'use strict';
  const AbortControllerClass = internals.AbortController;
  const TextEncoderClass = internals.TextEncoder;
  const TextDecoderClass = internals.TextDecoder;
  const addListener = internals.EventTarget.prototype.addEventListener;
  const removeListener = internals.EventTarget.prototype.removeEventListener;
  const objectTag = (value) => Object.prototype.toString.call(value);
  // Shared memory cannot be handed over (the standard's views are not [AllowShared]).
  const transferBuffer = (buffer) => {
    if (objectTag(buffer) === '[object SharedArrayBuffer]') throw new TypeError('A SharedArrayBuffer cannot be transferred.');
    return internals.streamTransfer(buffer);
  };
  const isDetached = internals.streamDetached;
  const queueTask = internals.queueMicrotask;

  // Each public object carries its record in a private field. Not a WeakMap:
  // the engine's WeakMap keeps its values alive, and a record refers back to
  // its object, so no stream would ever be collected.
  class ReturnsTarget {
    constructor(target) { return target; }
  }
  class Stamp extends ReturnsTarget {
    #record;
    constructor(target, record) {
      super(target);
      this.#record = record;
    }
    static read(object) {
      try {
        return object.#record;
      } catch (error) {
        return undefined;
      }
    }
  }
  const records = {
    get: (object) => (typeof object === 'object' && object !== null ? Stamp.read(object) : undefined),
    set: (object, record) => { new Stamp(object, record); },
  };
  const noop = () => {};
  // The engine's promise operations as they were when the module started:
  // a script that patches Promise or its prototype's then never sees the
  // streams' own reactions.
  const PromiseClass = Promise;
  const promiseThen = Promise.prototype.then;
  // Reacts to a promise with steps that return no promise.
  const react = (promise, onFulfilled, onRejected) => promiseThen.call(promise, onFulfilled, onRejected);
  // Reacts with steps that may return one of the engine's promises: the
  // promise it gives adopts it through settle below rather than being
  // resolved with it by the engine (which would look up its then), in the
  // engine's own count of jobs.
  const chain = (promise, onFulfilled, onRejected) => {
    let resolve, reject;
    const out = new PromiseClass((yes, no) => { resolve = yes; reject = no; });
    const step = (handler, value, fallback) => {
      if (typeof handler !== 'function') {
        fallback(value);
        return;
      }
      let result;
      try {
        result = handler(value);
      } catch (error) {
        reject(error);
        return;
      }
      settle(resolve, reject, result);
    };
    promiseThen.call(promise, (value) => step(onFulfilled, value, resolve), (error) => step(onRejected, error, reject));
    return out;
  };
  // "A promise resolved with x": always a new promise, which takes two more
  // jobs when x is itself a promise (Promise.resolve would hand x back).
  // Resolving with one of the engine's promises adopts it through the
  // engine's then, taking the same jobs as the engine's own adoption.
  const settledPromise = PromiseClass.resolve();
  const settle = (resolve, reject, value) => {
    if (value instanceof PromiseClass) promiseThen.call(settledPromise, () => { promiseThen.call(value, resolve, reject); });
    else resolve(value);
  };
  const resolved = (value) => new PromiseClass((resolve, reject) => settle(resolve, reject, value));
  const rejected = (error) => PromiseClass.reject(error);
  // Promise.all over the engine's then.
  const all = (promises) => {
    const d = deferred();
    const values = new Array(promises.length);
    let left = promises.length;
    if (left === 0) d.resolve(values);
    promises.forEach((promise, i) => react(promise, (value) => {
      values[i] = value;
      if (--left === 0) d.resolve(values);
    }, d.reject));
    return d.promise;
  };
  const markHandled = (promise) => { react(promise, undefined, noop); };
  const deferred = () => {
    const d = { state: 'pending' };
    d.promise = new PromiseClass((resolve, reject) => {
      d.resolve = (value) => { if (d.state === 'pending') { d.state = 'fulfilled'; settle(resolve, reject, value); } };
      d.reject = (error) => { if (d.state === 'pending') { d.state = 'rejected'; reject(error); } };
    });
    return d;
  };
  const rejectedDeferred = (error) => {
    const d = deferred();
    d.reject(error);
    markHandled(d.promise);
    return d;
  };
  const resolvedDeferred = () => {
    const d = deferred();
    d.resolve(undefined);
    return d;
  };
  // Calls a method of the user's object as a promise: a throw becomes a rejection.
  const promiseCall = (fn, self, ...args) => {
    try {
      return resolved(fn.apply(self, args));
    } catch (error) {
      return rejected(error);
    }
  };

  const recordOf = (object, kind) => {
    const record = typeof object === 'object' && object !== null ? records.get(object) : undefined;
    if (!record || record.kind !== kind) throw new TypeError('Illegal invocation');
    return record;
  };
  const isKind = (object, kind) => {
    const record = typeof object === 'object' && object !== null ? records.get(object) : undefined;
    return !!record && record.kind === kind;
  };
  // A method's promise for a receiver of the wrong kind is rejected, not thrown.
  const guardPromise = (fn) => {
    try {
      return fn();
    } catch (error) {
      return rejected(error);
    }
  };
  let constructing = false;
  const construct = (Class, ...args) => {
    constructing = true;
    try {
      return new Class(...args);
    } finally {
      constructing = false;
    }
  };
  const checkConstructing = () => {
    if (!constructing) throw new TypeError('Illegal constructor');
  };
  const dictionary = (value, what) => {
    if (value === undefined || value === null) return {};
    if (typeof value !== 'object' && typeof value !== 'function')
      throw new TypeError(`${what} is not an object.`);
    return value;
  };
  // A constructor's first argument: undefined or an object (null is not).
  const underlyingObject = (value, what) => {
    if (value !== undefined && (value === null || (typeof value !== 'object' && typeof value !== 'function')))
      throw new TypeError(`Failed to construct '${what}': parameter 1 is not an object.`);
    return value;
  };
  // A dictionary's members as Web IDL reads them: once each, in
  // alphabetical order, each converted as it is read. `members` is that
  // order's list of [name, conversion].
  const readMembers = (object, members) => {
    const out = {};
    for (const [name, convert] of members) {
      const value = object === undefined || object === null ? undefined : object[name];
      out[name] = value === undefined ? undefined : convert(value, name);
    }
    return out;
  };
  const asIs = (value) => value;
  const anyCallback = (value, name) => callback(value, name);
  // A QueuingStrategy: highWaterMark as a number, size a function.
  const queuingStrategy = (value, what) =>
    readMembers(dictionary(value, what), [['highWaterMark', Number], ['size', anyCallback]]);
  const callback = (value, what) => {
    if (value === undefined) return undefined;
    if (typeof value !== 'function') throw new TypeError(`${what} is not a function.`);
    return value;
  };

  // Queues with sizes.
  const resetQueue = (container) => {
    container.queue = [];
    container.queueTotalSize = 0;
  };
  const enqueueValueWithSize = (container, value, size) => {
    if (typeof size !== 'number' || Number.isNaN(size) || size < 0 || size === Infinity)
      throw new RangeError('The chunk size must be a finite, non-negative number.');
    container.queue.push({ value, size });
    container.queueTotalSize += size;
  };
  const dequeueValue = (container) => {
    const pair = container.queue.shift();
    container.queueTotalSize -= pair.size;
    if (container.queueTotalSize < 0) container.queueTotalSize = 0;
    return pair.value;
  };

  const extractHighWaterMark = (strategy, fallback) => {
    if (strategy.highWaterMark === undefined) return fallback;
    const mark = strategy.highWaterMark;
    if (Number.isNaN(mark) || mark < 0) throw new RangeError('Invalid highWaterMark.');
    return mark;
  };
  const extractSizeAlgorithm = (strategy) => {
    const size = strategy.size;
    if (size === undefined) return () => 1;
    return (chunk) => size(chunk);
  };

  // Typed array constructors by name, for views made from pull-into records.
  const typedArrayTag = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), Symbol.toStringTag).get;
  const typedArrays = new Map([Int8Array, Uint8Array, Uint8ClampedArray, Int16Array, Uint16Array, Int32Array, Uint32Array,
    Float32Array, Float64Array, BigInt64Array, BigUint64Array].map((C) => [C.name, C]));
  const arrayBufferByteLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;
  const copyBytes = (dest, destOffset, src, srcOffset, count) => {
    new Uint8Array(dest, destOffset, count).set(new Uint8Array(src, srcOffset, count));
  };

  // ---------------------------------------------------------------- readable

  const newReadableRecord = () => ({
    kind: 'ReadableStream', api: null, state: 'readable', reader: undefined, storedError: undefined,
    disturbed: false, controller: undefined,
  });
  const isLocked = (stream) => stream.reader !== undefined;

  const readableStreamCancel = (stream, reason) => {
    stream.disturbed = true;
    if (stream.state === 'closed') return resolved(undefined);
    if (stream.state === 'errored') return rejected(stream.storedError);
    readableStreamClose(stream);
    const reader = stream.reader;
    if (reader && reader.kind === 'ReadableStreamBYOBReader') {
      const requests = reader.readIntoRequests;
      reader.readIntoRequests = [];
      for (const request of requests) request.close(undefined);
    }
    return react(stream.controller.cancelSteps(reason), noop);
  };
  const readableStreamClose = (stream) => {
    stream.state = 'closed';
    const reader = stream.reader;
    if (!reader) return;
    reader.closed.resolve(undefined);
    if (reader.kind === 'ReadableStreamDefaultReader') {
      const requests = reader.readRequests;
      reader.readRequests = [];
      for (const request of requests) request.close();
    }
  };
  const readableStreamError = (stream, error) => {
    stream.state = 'errored';
    stream.storedError = error;
    const reader = stream.reader;
    if (!reader) return;
    reader.closed.reject(error);
    markHandled(reader.closed.promise);
    if (reader.kind === 'ReadableStreamDefaultReader') errorReadRequests(reader, error);
    else errorReadIntoRequests(reader, error);
  };
  const numReadRequests = (stream) => (stream.reader && stream.reader.readRequests ? stream.reader.readRequests.length : 0);
  const numReadIntoRequests = (stream) => (stream.reader && stream.reader.readIntoRequests ? stream.reader.readIntoRequests.length : 0);
  const hasDefaultReader = (stream) => !!stream.reader && stream.reader.kind === 'ReadableStreamDefaultReader';
  const hasByobReader = (stream) => !!stream.reader && stream.reader.kind === 'ReadableStreamBYOBReader';
  const fulfillReadRequest = (stream, chunk, done) => {
    const request = stream.reader.readRequests.shift();
    if (done) request.close();
    else request.chunk(chunk);
  };
  const fulfillReadIntoRequest = (stream, chunk, done) => {
    const request = stream.reader.readIntoRequests.shift();
    if (done) request.close(chunk);
    else request.chunk(chunk);
  };

  // Readers.
  const readerGenericInitialize = (reader, stream) => {
    reader.stream = stream;
    stream.reader = reader;
    if (stream.state === 'readable') reader.closed = deferred();
    else if (stream.state === 'closed') reader.closed = resolvedDeferred();
    else reader.closed = rejectedDeferred(stream.storedError);
  };
  const readerGenericRelease = (reader) => {
    const stream = reader.stream;
    const error = new TypeError('Releasing the reader: its closed promise is rejected.');
    if (stream.state === 'readable') reader.closed.reject(error);
    else reader.closed = rejectedDeferred(error);
    markHandled(reader.closed.promise);
    stream.controller.releaseSteps();
    stream.reader = undefined;
    reader.stream = undefined;
  };
  const errorReadRequests = (reader, error) => {
    const requests = reader.readRequests;
    reader.readRequests = [];
    for (const request of requests) request.error(error);
  };
  const errorReadIntoRequests = (reader, error) => {
    const requests = reader.readIntoRequests;
    reader.readIntoRequests = [];
    for (const request of requests) request.error(error);
  };
  const defaultReaderRead = (reader, request) => {
    const stream = reader.stream;
    stream.disturbed = true;
    if (stream.state === 'closed') request.close();
    else if (stream.state === 'errored') request.error(stream.storedError);
    else stream.controller.pullSteps(request);
  };
  const defaultReaderRelease = (reader) => {
    readerGenericRelease(reader);
    errorReadRequests(reader, new TypeError('The reader was released.'));
  };
  const byobReaderRelease = (reader) => {
    readerGenericRelease(reader);
    errorReadIntoRequests(reader, new TypeError('The reader was released.'));
  };
  const setUpDefaultReader = (reader, stream) => {
    if (isLocked(stream)) throw new TypeError('The stream is locked to a reader.');
    readerGenericInitialize(reader, stream);
    reader.readRequests = [];
  };
  const setUpByobReader = (reader, stream) => {
    if (isLocked(stream)) throw new TypeError('The stream is locked to a reader.');
    if (stream.controller.kind !== 'ReadableByteStreamController')
      throw new TypeError('A BYOB reader needs a byte stream.');
    readerGenericInitialize(reader, stream);
    reader.readIntoRequests = [];
  };
  const acquireDefaultReader = (stream) => records.get(new ReadableStreamDefaultReader(stream.api));
  const acquireByobReader = (stream) => records.get(new ReadableStreamBYOBReader(stream.api));
  const byobReaderRead = (reader, view, min, request) => {
    const stream = reader.stream;
    stream.disturbed = true;
    if (stream.state === 'errored') request.error(stream.storedError);
    else byteControllerPullInto(stream.controller, view, min, request);
  };
  const readRequestForPromise = (d) => ({
    chunk: (value) => d.resolve({ value, done: false }),
    close: () => d.resolve({ value: undefined, done: true }),
    error: (error) => d.reject(error),
  });

  // What both kinds of reader share.
  const readerClosed = (api, kind) => guardPromise(() => recordOf(api, kind).closed.promise);
  const readerCancel = (api, kind, reason) => guardPromise(() => {
    const reader = recordOf(api, kind);
    if (!reader.stream) return rejected(new TypeError('The reader has no stream.'));
    return readableStreamCancel(reader.stream, reason);
  });

  class ReadableStreamDefaultReader {
    constructor(stream) {
      const streamRecord = recordOf(stream, 'ReadableStream');
      const reader = { kind: 'ReadableStreamDefaultReader', api: this, stream: undefined, closed: undefined, readRequests: [] };
      setUpDefaultReader(reader, streamRecord);
      records.set(this, reader);
    }
    get closed() { return readerClosed(this, 'ReadableStreamDefaultReader'); }
    cancel(reason = undefined) { return readerCancel(this, 'ReadableStreamDefaultReader', reason); }
    read() {
      return guardPromise(() => {
        const reader = recordOf(this, 'ReadableStreamDefaultReader');
        if (!reader.stream) return rejected(new TypeError('The reader has no stream.'));
        const d = deferred();
        defaultReaderRead(reader, readRequestForPromise(d));
        return d.promise;
      });
    }
    releaseLock() {
      const reader = recordOf(this, 'ReadableStreamDefaultReader');
      if (reader.stream) defaultReaderRelease(reader);
    }
  }

  class ReadableStreamBYOBReader {
    constructor(stream) {
      const streamRecord = recordOf(stream, 'ReadableStream');
      const reader = { kind: 'ReadableStreamBYOBReader', api: this, stream: undefined, closed: undefined, readIntoRequests: [] };
      setUpByobReader(reader, streamRecord);
      records.set(this, reader);
    }
    get closed() { return readerClosed(this, 'ReadableStreamBYOBReader'); }
    cancel(reason = undefined) { return readerCancel(this, 'ReadableStreamBYOBReader', reason); }
    read(view, options = undefined) {
      return guardPromise(() => {
        const reader = recordOf(this, 'ReadableStreamBYOBReader');
        if (!ArrayBuffer.isView(view)) throw new TypeError("Failed to execute 'read': parameter 1 is not of type 'ArrayBufferView'.");
        const settings = dictionary(options, 'options');
        let min = 1;
        if (settings.min !== undefined) {
          min = Math.trunc(Number(settings.min));
          if (!Number.isFinite(min) || min < 0) throw new TypeError('min is out of range.');
        }
        if (view.byteLength === 0) throw new TypeError('The view is empty.');
        if (isDetached(view.buffer)) throw new TypeError('The view\'s buffer is detached.');
        if (arrayBufferByteLength.call(view.buffer) === 0) throw new TypeError('The view\'s buffer is empty.');
        if (min === 0) throw new TypeError('min must be greater than 0.');
        const length = view instanceof DataView ? view.byteLength : view.length;
        if (min > length) throw new RangeError('min is larger than the view.');
        if (!reader.stream) throw new TypeError('The reader has no stream.');
        const d = deferred();
        const request = {
          chunk: (value) => d.resolve({ value, done: false }),
          close: (value) => d.resolve({ value, done: true }),
          error: (error) => d.reject(error),
        };
        byobReaderRead(reader, view, min, request);
        return d.promise;
      });
    }
    releaseLock() {
      const reader = recordOf(this, 'ReadableStreamBYOBReader');
      if (reader.stream) byobReaderRelease(reader);
    }
  }

  // Default controllers.
  const defaultControllerCanCloseOrEnqueue = (controller) =>
    !controller.closeRequested && controller.stream.state === 'readable';
  // Both kinds of readable controller: what their queue wants, and the pull
  // loop (one pull at a time; a request during a pull pulls again after it).
  const readableDesiredSize = (controller) => {
    const state = controller.stream.state;
    if (state === 'errored') return null;
    if (state === 'closed') return 0;
    return controller.strategyHWM - controller.queueTotalSize;
  };
  const callPullIfNeeded = (controller, shouldCallPull, onError) => {
    if (!shouldCallPull(controller)) return;
    if (controller.pulling) {
      controller.pullAgain = true;
      return;
    }
    controller.pulling = true;
    react(controller.pullAlgorithm(), () => {
      controller.pulling = false;
      if (controller.pullAgain) {
        controller.pullAgain = false;
        callPullIfNeeded(controller, shouldCallPull, onError);
      }
    }, (error) => onError(controller, error));
  };
  // Attaches the controller and runs the source's start; pulls begin once it settles.
  const startReadableController = (stream, controller, Class, startAlgorithm, pullIfNeeded, onError) => {
    controller.api = construct(Class);
    records.set(controller.api, controller);
    stream.controller = controller;
    react(resolved(startAlgorithm(controller.api)), () => {
      controller.started = true;
      pullIfNeeded(controller);
    }, (error) => onError(controller, error));
  };
  const defaultControllerDesiredSize = readableDesiredSize;
  const defaultControllerShouldCallPull = (controller) => {
    const stream = controller.stream;
    if (!defaultControllerCanCloseOrEnqueue(controller) || !controller.started) return false;
    if (isLocked(stream) && numReadRequests(stream) > 0) return true;
    return defaultControllerDesiredSize(controller) > 0;
  };
  const defaultControllerCallPullIfNeeded = (controller) =>
    callPullIfNeeded(controller, defaultControllerShouldCallPull, defaultControllerError);
  const defaultControllerClearAlgorithms = (controller) => {
    controller.pullAlgorithm = undefined;
    controller.cancelAlgorithm = undefined;
    controller.strategySizeAlgorithm = undefined;
  };
  const defaultControllerClose = (controller) => {
    if (!defaultControllerCanCloseOrEnqueue(controller)) return;
    controller.closeRequested = true;
    if (controller.queue.length === 0) {
      defaultControllerClearAlgorithms(controller);
      readableStreamClose(controller.stream);
    }
  };
  const defaultControllerEnqueue = (controller, chunk) => {
    if (!defaultControllerCanCloseOrEnqueue(controller)) return;
    const stream = controller.stream;
    if (isLocked(stream) && numReadRequests(stream) > 0) {
      fulfillReadRequest(stream, chunk, false);
    } else {
      let size;
      try {
        size = controller.strategySizeAlgorithm(chunk);
        enqueueValueWithSize(controller, chunk, size);
      } catch (error) {
        defaultControllerError(controller, error);
        throw error;
      }
    }
    defaultControllerCallPullIfNeeded(controller);
  };
  const defaultControllerError = (controller, error) => {
    if (controller.stream.state !== 'readable') return;
    resetQueue(controller);
    defaultControllerClearAlgorithms(controller);
    readableStreamError(controller.stream, error);
  };
  const defaultControllerHasBackpressure = (controller) => !defaultControllerShouldCallPull(controller);

  const setUpDefaultController = (stream, startAlgorithm, pullAlgorithm, cancelAlgorithm, highWaterMark, sizeAlgorithm) => {
    const controller = {
      kind: 'ReadableStreamDefaultController', api: null, stream, queue: [], queueTotalSize: 0,
      started: false, closeRequested: false, pullAgain: false, pulling: false,
      strategySizeAlgorithm: sizeAlgorithm, strategyHWM: highWaterMark, pullAlgorithm, cancelAlgorithm,
    };
    controller.cancelSteps = (reason) => {
      resetQueue(controller);
      const result = controller.cancelAlgorithm(reason);
      defaultControllerClearAlgorithms(controller);
      return result;
    };
    controller.pullSteps = (request) => {
      if (controller.queue.length > 0) {
        const chunk = dequeueValue(controller);
        if (controller.closeRequested && controller.queue.length === 0) {
          defaultControllerClearAlgorithms(controller);
          readableStreamClose(stream);
        } else {
          defaultControllerCallPullIfNeeded(controller);
        }
        request.chunk(chunk);
      } else {
        stream.reader.readRequests.push(request);
        defaultControllerCallPullIfNeeded(controller);
      }
    };
    controller.releaseSteps = noop;
    startReadableController(stream, controller, ReadableStreamDefaultController, startAlgorithm, defaultControllerCallPullIfNeeded, defaultControllerError);
    return controller;
  };

  class ReadableStreamDefaultController {
    constructor() { checkConstructing(); }
    get desiredSize() { return defaultControllerDesiredSize(recordOf(this, 'ReadableStreamDefaultController')); }
    close() {
      const controller = recordOf(this, 'ReadableStreamDefaultController');
      if (!defaultControllerCanCloseOrEnqueue(controller)) throw new TypeError('The stream is not in a state that permits close.');
      defaultControllerClose(controller);
    }
    enqueue(chunk = undefined) {
      const controller = recordOf(this, 'ReadableStreamDefaultController');
      if (!defaultControllerCanCloseOrEnqueue(controller)) throw new TypeError('The stream is not in a state that permits enqueue.');
      defaultControllerEnqueue(controller, chunk);
    }
    error(error = undefined) { defaultControllerError(recordOf(this, 'ReadableStreamDefaultController'), error); }
  }

  // Byte controllers.
  const byteControllerDesiredSize = readableDesiredSize;
  const byteControllerShouldCallPull = (controller) => {
    const stream = controller.stream;
    if (stream.state !== 'readable' || controller.closeRequested || !controller.started) return false;
    if (hasDefaultReader(stream) && numReadRequests(stream) > 0) return true;
    if (hasByobReader(stream) && numReadIntoRequests(stream) > 0) return true;
    return byteControllerDesiredSize(controller) > 0;
  };
  const byteControllerCallPullIfNeeded = (controller) =>
    callPullIfNeeded(controller, byteControllerShouldCallPull, byteControllerError);
  const byteControllerClearAlgorithms = (controller) => {
    controller.pullAlgorithm = undefined;
    controller.cancelAlgorithm = undefined;
  };
  const invalidateByobRequest = (controller) => {
    if (controller.byobRequest === null) return;
    const request = records.get(controller.byobRequest);
    request.controller = undefined;
    request.view = null;
    controller.byobRequest = null;
  };
  const clearPendingPullIntos = (controller) => {
    invalidateByobRequest(controller);
    controller.pendingPullIntos = [];
  };
  const byteControllerError = (controller, error) => {
    if (controller.stream.state !== 'readable') return;
    clearPendingPullIntos(controller);
    resetQueue(controller);
    byteControllerClearAlgorithms(controller);
    readableStreamError(controller.stream, error);
  };
  const byteControllerClose = (controller) => {
    const stream = controller.stream;
    if (controller.closeRequested || stream.state !== 'readable') return;
    if (controller.queueTotalSize > 0) {
      controller.closeRequested = true;
      return;
    }
    if (controller.pendingPullIntos.length > 0) {
      const first = controller.pendingPullIntos[0];
      if (first.bytesFilled % first.elementSize !== 0) {
        const error = new TypeError('Insufficient bytes to fill elements in the given buffer.');
        byteControllerError(controller, error);
        throw error;
      }
    }
    byteControllerClearAlgorithms(controller);
    readableStreamClose(stream);
  };
  const convertPullInto = (pullInto) => {
    const buffer = transferBuffer(pullInto.buffer);
    return new pullInto.viewConstructor(buffer, pullInto.byteOffset, pullInto.bytesFilled / pullInto.elementSize);
  };
  const commitPullInto = (stream, pullInto) => {
    const done = stream.state === 'closed';
    const view = convertPullInto(pullInto);
    if (pullInto.readerType === 'default') fulfillReadRequest(stream, view, done);
    else fulfillReadIntoRequest(stream, view, done);
  };
  const enqueueChunkToQueue = (controller, buffer, byteOffset, byteLength) => {
    controller.queue.push({ buffer, byteOffset, byteLength });
    controller.queueTotalSize += byteLength;
  };
  const enqueueClonedChunkToQueue = (controller, buffer, byteOffset, byteLength) => {
    let clone;
    try {
      clone = buffer.slice(byteOffset, byteOffset + byteLength);
    } catch (error) {
      byteControllerError(controller, error);
      throw error;
    }
    enqueueChunkToQueue(controller, clone, 0, byteLength);
  };
  const enqueueDetachedPullIntoToQueue = (controller, pullInto) => {
    if (pullInto.bytesFilled > 0) enqueueClonedChunkToQueue(controller, pullInto.buffer, pullInto.byteOffset, pullInto.bytesFilled);
    controller.pendingPullIntos.shift();
  };
  const fillPullIntoFromQueue = (controller, pullInto) => {
    const maxBytesToCopy = Math.min(controller.queueTotalSize, pullInto.byteLength - pullInto.bytesFilled);
    const maxBytesFilled = pullInto.bytesFilled + maxBytesToCopy;
    let remaining = maxBytesToCopy;
    let ready = false;
    const maxAlignedBytes = maxBytesFilled - (maxBytesFilled % pullInto.elementSize);
    if (maxAlignedBytes >= pullInto.minimumFill) {
      remaining = maxAlignedBytes - pullInto.bytesFilled;
      ready = true;
    }
    const queue = controller.queue;
    while (remaining > 0) {
      const head = queue[0];
      const count = Math.min(remaining, head.byteLength);
      copyBytes(pullInto.buffer, pullInto.byteOffset + pullInto.bytesFilled, head.buffer, head.byteOffset, count);
      if (head.byteLength === count) {
        queue.shift();
      } else {
        head.byteOffset += count;
        head.byteLength -= count;
      }
      controller.queueTotalSize -= count;
      pullInto.bytesFilled += count;
      remaining -= count;
    }
    return ready;
  };
  const handleQueueDrain = (controller) => {
    if (controller.queueTotalSize === 0 && controller.closeRequested) {
      byteControllerClearAlgorithms(controller);
      readableStreamClose(controller.stream);
    } else {
      byteControllerCallPullIfNeeded(controller);
    }
  };
  const fillReadRequestFromQueue = (controller, request) => {
    const entry = controller.queue.shift();
    controller.queueTotalSize -= entry.byteLength;
    handleQueueDrain(controller);
    request.chunk(new Uint8Array(entry.buffer, entry.byteOffset, entry.byteLength));
  };
  const processPullIntosUsingQueue = (controller) => {
    const filled = [];
    while (controller.pendingPullIntos.length > 0 && controller.queueTotalSize > 0) {
      const pullInto = controller.pendingPullIntos[0];
      if (fillPullIntoFromQueue(controller, pullInto)) {
        controller.pendingPullIntos.shift();
        filled.push(pullInto);
      }
    }
    return filled;
  };
  const processReadRequestsUsingQueue = (controller) => {
    const reader = controller.stream.reader;
    while (reader.readRequests.length > 0 && controller.queueTotalSize > 0)
      fillReadRequestFromQueue(controller, reader.readRequests.shift());
  };
  const byteControllerEnqueue = (controller, chunk) => {
    const stream = controller.stream;
    if (controller.closeRequested || stream.state !== 'readable') return;
    const { buffer, byteOffset, byteLength } = chunk;
    if (isDetached(buffer)) throw new TypeError('The chunk\'s buffer is detached.');
    const transferred = transferBuffer(buffer);
    if (controller.pendingPullIntos.length > 0) {
      const first = controller.pendingPullIntos[0];
      if (isDetached(first.buffer)) throw new TypeError('The BYOB request\'s buffer is detached.');
      invalidateByobRequest(controller);
      first.buffer = transferBuffer(first.buffer);
      if (first.readerType === 'none') enqueueDetachedPullIntoToQueue(controller, first);
    }
    if (hasDefaultReader(stream)) {
      processReadRequestsUsingQueue(controller);
      if (numReadRequests(stream) === 0) {
        enqueueChunkToQueue(controller, transferred, byteOffset, byteLength);
      } else {
        if (controller.pendingPullIntos.length > 0) controller.pendingPullIntos.shift();
        fulfillReadRequest(stream, new Uint8Array(transferred, byteOffset, byteLength), false);
      }
    } else if (hasByobReader(stream)) {
      enqueueChunkToQueue(controller, transferred, byteOffset, byteLength);
      for (const pullInto of processPullIntosUsingQueue(controller)) commitPullInto(stream, pullInto);
    } else {
      enqueueChunkToQueue(controller, transferred, byteOffset, byteLength);
    }
    byteControllerCallPullIfNeeded(controller);
  };
  const byteControllerPullInto = (controller, view, min, request) => {
    const stream = controller.stream;
    let elementSize = 1;
    let viewConstructor = DataView;
    if (!(view instanceof DataView)) {
      viewConstructor = typedArrays.get(typedArrayTag.call(view));
      elementSize = viewConstructor.BYTES_PER_ELEMENT;
    }
    const { byteOffset, byteLength } = view;
    let buffer;
    try {
      buffer = transferBuffer(view.buffer);
    } catch (error) {
      request.error(error);
      return;
    }
    const pullInto = {
      buffer, bufferByteLength: arrayBufferByteLength.call(buffer), byteOffset, byteLength, bytesFilled: 0,
      minimumFill: min * elementSize, elementSize, viewConstructor, readerType: 'byob',
    };
    if (controller.pendingPullIntos.length > 0) {
      controller.pendingPullIntos.push(pullInto);
      stream.reader.readIntoRequests.push(request);
      return;
    }
    if (stream.state === 'closed') {
      request.close(new viewConstructor(pullInto.buffer, pullInto.byteOffset, 0));
      return;
    }
    if (controller.queueTotalSize > 0) {
      if (fillPullIntoFromQueue(controller, pullInto)) {
        const filled = convertPullInto(pullInto);
        handleQueueDrain(controller);
        request.chunk(filled);
        return;
      }
      if (controller.closeRequested) {
        const error = new TypeError('Insufficient bytes to fill elements in the given buffer.');
        byteControllerError(controller, error);
        request.error(error);
        return;
      }
    }
    controller.pendingPullIntos.push(pullInto);
    stream.reader.readIntoRequests.push(request);
    byteControllerCallPullIfNeeded(controller);
  };
  const respondInClosedState = (controller, first) => {
    if (first.readerType === 'none') controller.pendingPullIntos.shift();
    const stream = controller.stream;
    if (hasByobReader(stream)) {
      const filled = [];
      while (filled.length < numReadIntoRequests(stream)) filled.push(controller.pendingPullIntos.shift());
      for (const pullInto of filled) commitPullInto(stream, pullInto);
    }
  };
  const respondInReadableState = (controller, bytesWritten, pullInto) => {
    pullInto.bytesFilled += bytesWritten;
    if (pullInto.readerType === 'none') {
      enqueueDetachedPullIntoToQueue(controller, pullInto);
      for (const filled of processPullIntosUsingQueue(controller)) commitPullInto(controller.stream, filled);
      return;
    }
    if (pullInto.bytesFilled < pullInto.minimumFill) return;
    controller.pendingPullIntos.shift();
    const remainder = pullInto.bytesFilled % pullInto.elementSize;
    if (remainder > 0) {
      const end = pullInto.byteOffset + pullInto.bytesFilled;
      enqueueClonedChunkToQueue(controller, pullInto.buffer, end - remainder, remainder);
    }
    pullInto.bytesFilled -= remainder;
    const filled = processPullIntosUsingQueue(controller);
    commitPullInto(controller.stream, pullInto);
    for (const other of filled) commitPullInto(controller.stream, other);
  };
  const respondInternal = (controller, bytesWritten) => {
    const first = controller.pendingPullIntos[0];
    invalidateByobRequest(controller);
    if (controller.stream.state === 'closed') respondInClosedState(controller, first);
    else respondInReadableState(controller, bytesWritten, first);
    byteControllerCallPullIfNeeded(controller);
  };
  const byteControllerRespond = (controller, bytesWritten) => {
    const first = controller.pendingPullIntos[0];
    if (controller.stream.state === 'closed') {
      if (bytesWritten !== 0) throw new TypeError('bytesWritten must be 0 once the stream is closed.');
    } else {
      if (bytesWritten === 0) throw new TypeError('bytesWritten must be greater than 0.');
      if (first.bytesFilled + bytesWritten > first.byteLength) throw new RangeError('bytesWritten is out of range.');
    }
    first.buffer = transferBuffer(first.buffer);
    respondInternal(controller, bytesWritten);
  };
  const byteControllerRespondWithNewView = (controller, view) => {
    const first = controller.pendingPullIntos[0];
    if (controller.stream.state === 'closed') {
      if (view.byteLength !== 0) throw new TypeError('The view must be empty once the stream is closed.');
    } else if (view.byteLength === 0) {
      throw new TypeError('The view must not be empty.');
    }
    if (first.byteOffset + first.bytesFilled !== view.byteOffset) throw new RangeError('The view has the wrong offset.');
    if (first.bufferByteLength !== arrayBufferByteLength.call(view.buffer)) throw new RangeError('The view has the wrong buffer length.');
    if (first.bytesFilled + view.byteLength > first.byteLength) throw new RangeError('The view is too long.');
    const length = view.byteLength;
    first.buffer = transferBuffer(view.buffer);
    respondInternal(controller, length);
  };

  const setUpByteController = (stream, startAlgorithm, pullAlgorithm, cancelAlgorithm, highWaterMark, autoAllocateChunkSize) => {
    const controller = {
      kind: 'ReadableByteStreamController', api: null, stream, queue: [], queueTotalSize: 0,
      started: false, closeRequested: false, pullAgain: false, pulling: false, byobRequest: null,
      strategyHWM: highWaterMark, pullAlgorithm, cancelAlgorithm, autoAllocateChunkSize, pendingPullIntos: [],
    };
    controller.cancelSteps = (reason) => {
      clearPendingPullIntos(controller);
      resetQueue(controller);
      const result = controller.cancelAlgorithm(reason);
      byteControllerClearAlgorithms(controller);
      return result;
    };
    controller.pullSteps = (request) => {
      if (controller.queueTotalSize > 0) {
        fillReadRequestFromQueue(controller, request);
        return;
      }
      const size = controller.autoAllocateChunkSize;
      if (size !== undefined) {
        let buffer;
        try {
          buffer = new ArrayBuffer(size);
        } catch (error) {
          request.error(error);
          return;
        }
        controller.pendingPullIntos.push({
          buffer, bufferByteLength: size, byteOffset: 0, byteLength: size, bytesFilled: 0, minimumFill: 1,
          elementSize: 1, viewConstructor: Uint8Array, readerType: 'default',
        });
      }
      stream.reader.readRequests.push(request);
      byteControllerCallPullIfNeeded(controller);
    };
    controller.releaseSteps = () => {
      if (controller.pendingPullIntos.length > 0) {
        const first = controller.pendingPullIntos[0];
        first.readerType = 'none';
        controller.pendingPullIntos = [first];
      }
    };
    startReadableController(stream, controller, ReadableByteStreamController, startAlgorithm, byteControllerCallPullIfNeeded, byteControllerError);
    return controller;
  };

  const getByobRequest = (controller) => {
    if (controller.byobRequest === null && controller.pendingPullIntos.length > 0) {
      const first = controller.pendingPullIntos[0];
      const request = construct(ReadableStreamBYOBRequest);
      const record = records.get(request);
      record.controller = controller;
      record.view = new Uint8Array(first.buffer, first.byteOffset + first.bytesFilled, first.byteLength - first.bytesFilled);
      controller.byobRequest = request;
    }
    return controller.byobRequest;
  };

  class ReadableStreamBYOBRequest {
    constructor() {
      checkConstructing();
      records.set(this, { kind: 'ReadableStreamBYOBRequest', controller: undefined, view: null });
    }
    get view() { return recordOf(this, 'ReadableStreamBYOBRequest').view; }
    respond(bytesWritten) {
      const request = recordOf(this, 'ReadableStreamBYOBRequest');
      const count = Number(bytesWritten);
      if (!Number.isFinite(count) || count < 0) throw new TypeError('bytesWritten is out of range.');
      if (request.controller === undefined) throw new TypeError('This BYOB request has been invalidated.');
      if (isDetached(request.view.buffer)) throw new TypeError('The view\'s buffer is detached.');
      byteControllerRespond(request.controller, Math.trunc(count));
    }
    respondWithNewView(view) {
      const request = recordOf(this, 'ReadableStreamBYOBRequest');
      if (!ArrayBuffer.isView(view)) throw new TypeError("Failed to execute 'respondWithNewView': parameter 1 is not of type 'ArrayBufferView'.");
      if (request.controller === undefined) throw new TypeError('This BYOB request has been invalidated.');
      if (isDetached(view.buffer)) throw new TypeError('The view\'s buffer is detached.');
      byteControllerRespondWithNewView(request.controller, view);
    }
  }

  class ReadableByteStreamController {
    constructor() { checkConstructing(); }
    get byobRequest() { return getByobRequest(recordOf(this, 'ReadableByteStreamController')); }
    get desiredSize() { return byteControllerDesiredSize(recordOf(this, 'ReadableByteStreamController')); }
    close() {
      const controller = recordOf(this, 'ReadableByteStreamController');
      if (controller.closeRequested) throw new TypeError('The stream is already closing.');
      if (controller.stream.state !== 'readable') throw new TypeError('The stream is not readable.');
      byteControllerClose(controller);
    }
    enqueue(chunk) {
      const controller = recordOf(this, 'ReadableByteStreamController');
      if (!ArrayBuffer.isView(chunk)) throw new TypeError("Failed to execute 'enqueue': parameter 1 is not of type 'ArrayBufferView'.");
      if (chunk.byteLength === 0) throw new TypeError('The chunk is empty.');
      if (isDetached(chunk.buffer)) throw new TypeError('The chunk\'s buffer is detached.');
      if (arrayBufferByteLength.call(chunk.buffer) === 0) throw new TypeError('The chunk\'s buffer is empty.');
      if (controller.closeRequested) throw new TypeError('The stream is already closing.');
      if (controller.stream.state !== 'readable') throw new TypeError('The stream is not readable.');
      byteControllerEnqueue(controller, chunk);
    }
    error(error = undefined) { byteControllerError(recordOf(this, 'ReadableByteStreamController'), error); }
  }

  // Streams made by the algorithms themselves (tee branches, transform sides).
  const createReadableStream = (startAlgorithm, pullAlgorithm, cancelAlgorithm, highWaterMark = 1, sizeAlgorithm = () => 1) => {
    const api = construct(ReadableStream);
    const stream = records.get(api);
    setUpDefaultController(stream, startAlgorithm, pullAlgorithm, cancelAlgorithm, highWaterMark, sizeAlgorithm);
    return stream;
  };
  const createReadableByteStream = (startAlgorithm, pullAlgorithm, cancelAlgorithm) => {
    const api = construct(ReadableStream);
    const stream = records.get(api);
    setUpByteController(stream, startAlgorithm, pullAlgorithm, cancelAlgorithm, 0, undefined);
    return stream;
  };

  const defaultTee = (stream) => {
    const reader = acquireDefaultReader(stream);
    let reading = false;
    let readAgain = false;
    let canceled1 = false;
    let canceled2 = false;
    let reason1;
    let reason2;
    let branch1;
    let branch2;
    const cancelPromise = deferred();
    const pullAlgorithm = () => {
      if (reading) {
        readAgain = true;
        return resolved(undefined);
      }
      reading = true;
      defaultReaderRead(reader, {
        chunk: (chunk) => {
          queueTask(() => {
            readAgain = false;
            if (!canceled1) defaultControllerEnqueue(branch1.controller, chunk);
            if (!canceled2) defaultControllerEnqueue(branch2.controller, chunk);
            reading = false;
            if (readAgain) pullAlgorithm();
          });
        },
        close: () => {
          reading = false;
          if (!canceled1) defaultControllerClose(branch1.controller);
          if (!canceled2) defaultControllerClose(branch2.controller);
          if (!canceled1 || !canceled2) cancelPromise.resolve(undefined);
        },
        error: () => { reading = false; },
      });
      return resolved(undefined);
    };
    const cancel1 = (reason) => {
      canceled1 = true;
      reason1 = reason;
      if (canceled2) cancelPromise.resolve(readableStreamCancel(stream, [reason1, reason2]));
      return cancelPromise.promise;
    };
    const cancel2 = (reason) => {
      canceled2 = true;
      reason2 = reason;
      if (canceled1) cancelPromise.resolve(readableStreamCancel(stream, [reason1, reason2]));
      return cancelPromise.promise;
    };
    branch1 = createReadableStream(noop, pullAlgorithm, cancel1);
    branch2 = createReadableStream(noop, pullAlgorithm, cancel2);
    react(reader.closed.promise, undefined, (reason) => {
      defaultControllerError(branch1.controller, reason);
      defaultControllerError(branch2.controller, reason);
      if (!canceled1 || !canceled2) cancelPromise.resolve(undefined);
    });
    return [branch1.api, branch2.api];
  };

  // Byte streams tee into byte streams: a branch's BYOB read reads the source
  // into that branch's buffer, the other branch gets a copy.
  const byteTee = (stream) => {
    let reader = acquireDefaultReader(stream);
    let reading = false;
    let readAgainForBranch1 = false;
    let readAgainForBranch2 = false;
    const canceled = [false, false];
    const reasons = [undefined, undefined];
    const branches = [];
    const cancelPromise = deferred();
    const errorBoth = (error) => {
      byteControllerError(branches[0].controller, error);
      byteControllerError(branches[1].controller, error);
    };
    const forwardReaderError = (thisReader) => {
      react(thisReader.closed.promise, undefined, (reason) => {
        if (thisReader !== reader) return;
        errorBoth(reason);
        if (!canceled[0] || !canceled[1]) cancelPromise.resolve(undefined);
      });
    };
    const cloneAsUint8Array = (view) => new Uint8Array(view.buffer.slice(view.byteOffset, view.byteOffset + view.byteLength));
    // A clone that fails (out of memory) errors both branches and cancels the source.
    const tryClone = (chunk) => {
      try {
        return cloneAsUint8Array(chunk);
      } catch (error) {
        errorBoth(error);
        cancelPromise.resolve(readableStreamCancel(stream, error));
        return null;
      }
    };
    const afterChunk = () => {
      reading = false;
      if (readAgainForBranch1) pulls[0]();
      else if (readAgainForBranch2) pulls[1]();
    };
    const respondZeroIfPending = (branch) => {
      if (branch.controller.pendingPullIntos.length > 0) byteControllerRespond(branch.controller, 0);
    };
    const pullWithDefaultReader = () => {
      if (reader.kind === 'ReadableStreamBYOBReader') {
        byobReaderRelease(reader);
        reader = acquireDefaultReader(stream);
        forwardReaderError(reader);
      }
      defaultReaderRead(reader, {
        chunk: (chunk) => queueTask(() => {
          readAgainForBranch1 = false;
          readAgainForBranch2 = false;
          let chunk2 = chunk;
          if (!canceled[0] && !canceled[1]) {
            chunk2 = tryClone(chunk);
            if (chunk2 === null) return;
          }
          if (!canceled[0]) byteControllerEnqueue(branches[0].controller, chunk);
          if (!canceled[1]) byteControllerEnqueue(branches[1].controller, chunk2);
          afterChunk();
        }),
        close: () => {
          reading = false;
          if (!canceled[0]) byteControllerClose(branches[0].controller);
          if (!canceled[1]) byteControllerClose(branches[1].controller);
          respondZeroIfPending(branches[0]);
          respondZeroIfPending(branches[1]);
          if (!canceled[0] || !canceled[1]) cancelPromise.resolve(undefined);
        },
        error: () => { reading = false; },
      });
    };
    const pullWithByobReader = (view, index) => {
      if (reader.kind === 'ReadableStreamDefaultReader') {
        defaultReaderRelease(reader);
        reader = acquireByobReader(stream);
        forwardReaderError(reader);
      }
      const byobBranch = branches[index];
      const otherBranch = branches[1 - index];
      byobReaderRead(reader, view, 1, {
        chunk: (chunk) => queueTask(() => {
          readAgainForBranch1 = false;
          readAgainForBranch2 = false;
          const byobCanceled = canceled[index];
          if (!canceled[1 - index]) {
            const clone = tryClone(chunk);
            if (clone === null) return;
            if (!byobCanceled) byteControllerRespondWithNewView(byobBranch.controller, chunk);
            byteControllerEnqueue(otherBranch.controller, clone);
          } else if (!byobCanceled) {
            byteControllerRespondWithNewView(byobBranch.controller, chunk);
          }
          afterChunk();
        }),
        close: (chunk) => {
          reading = false;
          const byobCanceled = canceled[index];
          const otherCanceled = canceled[1 - index];
          if (!byobCanceled) byteControllerClose(byobBranch.controller);
          if (!otherCanceled) byteControllerClose(otherBranch.controller);
          if (chunk !== undefined) {
            if (!byobCanceled) byteControllerRespondWithNewView(byobBranch.controller, chunk);
            if (!otherCanceled) respondZeroIfPending(otherBranch);
          }
          if (!byobCanceled || !otherCanceled) cancelPromise.resolve(undefined);
        },
        error: () => { reading = false; },
      });
    };
    const pull = (index) => () => {
      if (reading) {
        if (index === 0) readAgainForBranch1 = true;
        else readAgainForBranch2 = true;
        return resolved(undefined);
      }
      reading = true;
      const request = getByobRequest(branches[index].controller);
      if (request === null) pullWithDefaultReader();
      else pullWithByobReader(records.get(request).view, index);
      return resolved(undefined);
    };
    const pulls = [pull(0), pull(1)];
    const cancel = (index) => (reason) => {
      canceled[index] = true;
      reasons[index] = reason;
      if (canceled[1 - index]) cancelPromise.resolve(readableStreamCancel(stream, reasons.slice()));
      return cancelPromise.promise;
    };
    branches.push(createReadableByteStream(noop, pulls[0], cancel(0)), createReadableByteStream(noop, pulls[1], cancel(1)));
    forwardReaderError(reader);
    return [branches[0].api, branches[1].api];
  };

  // Async iteration.
  const AsyncIteratorPrototype = Object.getPrototypeOf(Object.getPrototypeOf(async function* () {}).prototype);
  const ReadableStreamAsyncIteratorPrototype = Object.create(AsyncIteratorPrototype);
  const iteratorOf = (iterator) => recordOf(iterator, 'ReadableStreamAsyncIterator');
  const iteratorNextSteps = (state) => {
    const reader = state.reader;
    if (!reader.stream) return rejected(new TypeError('The iterator\'s reader was released.'));
    const d = deferred();
    defaultReaderRead(reader, {
      chunk: (value) => d.resolve({ value, done: false }),
      close: () => {
        defaultReaderRelease(reader);
        d.resolve({ value: undefined, done: true });
      },
      error: (error) => {
        defaultReaderRelease(reader);
        d.reject(error);
      },
    });
    return d.promise;
  };
  const iteratorReturnSteps = (state, value) => {
    const reader = state.reader;
    if (!reader.stream) return resolved(undefined);
    if (!state.preventCancel) {
      const result = readableStreamCancel(reader.stream, value);
      defaultReaderRelease(reader);
      return result;
    }
    defaultReaderRelease(reader);
    return resolved(undefined);
  };
  Object.defineProperties(ReadableStreamAsyncIteratorPrototype, {
    next: {
      value: function next() {
        let state;
        try { state = iteratorOf(this); } catch (error) { return rejected(error); }
        const step = () => {
          if (state.finished) return resolved({ value: undefined, done: true });
          return react(iteratorNextSteps(state), (result) => {
            if (result.done) state.finished = true;
            state.ongoing = undefined;
            return result;
          }, (error) => {
            state.finished = true;
            state.ongoing = undefined;
            throw error;
          });
        };
        state.ongoing = state.ongoing ? chain(state.ongoing, step, step) : step();
        return state.ongoing;
      },
      writable: true, enumerable: true, configurable: true,
    },
    return: {
      value: function (value = undefined) {
        let state;
        try { state = iteratorOf(this); } catch (error) { return rejected(error); }
        const step = () => {
          if (state.finished) return resolved({ value, done: true });
          state.finished = true;
          return react(iteratorReturnSteps(state, value), () => ({ value, done: true }));
        };
        state.ongoing = state.ongoing ? chain(state.ongoing, step, step) : step();
        return state.ongoing;
      },
      writable: true, enumerable: true, configurable: true,
    },
    [Symbol.toStringTag]: { value: 'ReadableStream AsyncIterator', configurable: true },
  });

  const pipeTo = (source, dest, preventClose, preventAbort, preventCancel, signal) => {
    const reader = acquireDefaultReader(source);
    const writer = acquireWriter(dest);
    source.disturbed = true;
    let shuttingDown = false;
    let currentWrite = resolved(undefined);
    const done = deferred();
    let abortAlgorithm;

    const finalize = (isError, error) => {
      writerRelease(writer);
      defaultReaderRelease(reader);
      if (signal !== undefined) removeListener.call(signal, 'abort', abortAlgorithm);
      if (isError) done.reject(error);
      else done.resolve(undefined);
    };
    const waitForWritesToFinish = () => {
      const old = currentWrite;
      return chain(currentWrite, () => (old !== currentWrite ? waitForWritesToFinish() : undefined));
    };
    const writesPending = () => dest.state === 'writable' && !closeQueuedOrInFlight(dest);
    const shutdownWithAction = (action, originalIsError, originalError) => {
      if (shuttingDown) return;
      shuttingDown = true;
      const rest = () => {
        react(promiseCall(action), () => finalize(originalIsError, originalError), (error) => finalize(true, error));
      };
      if (writesPending()) react(waitForWritesToFinish(), rest);
      else rest();
    };
    const shutdown = (isError, error) => {
      if (shuttingDown) return;
      shuttingDown = true;
      if (writesPending()) react(waitForWritesToFinish(), () => finalize(isError, error));
      else finalize(isError, error);
    };

    if (signal !== undefined) {
      abortAlgorithm = () => {
        const error = signal.reason;
        const actions = [];
        if (!preventAbort) actions.push(() => (dest.state === 'writable' ? writableStreamAbort(dest, error) : resolved(undefined)));
        if (!preventCancel) actions.push(() => (source.state === 'readable' ? readableStreamCancel(source, error) : resolved(undefined)));
        shutdownWithAction(() => all(actions.map((action) => action())), true, error);
      };
      if (signal.aborted) {
        abortAlgorithm();
        return done.promise;
      }
      addListener.call(signal, 'abort', abortAlgorithm);
    }

    const pipeStep = () => {
      if (shuttingDown) return resolved(true);
      return chain(writer.ready.promise, () => {
        if (shuttingDown) return true;
        const d = deferred();
        defaultReaderRead(reader, {
          chunk: (chunk) => {
            currentWrite = react(writerWrite(writer, chunk), undefined, noop);
            d.resolve(false);
          },
          close: () => d.resolve(true),
          error: (error) => d.reject(error),
        });
        return d.promise;
      });
    };
    const loop = () => {
      react(pipeStep(), (finished) => { if (!finished) loop(); }, noop);
    };

    const whenErrored = (stream, promise, action) => {
      if (stream.state === 'errored') action(stream.storedError);
      else react(promise, undefined, action);
    };
    whenErrored(source, reader.closed.promise, (error) => {
      if (!preventAbort) shutdownWithAction(() => writableStreamAbort(dest, error), true, error);
      else shutdown(true, error);
    });
    whenErrored(dest, writer.closed.promise, (error) => {
      if (!preventCancel) shutdownWithAction(() => readableStreamCancel(source, error), true, error);
      else shutdown(true, error);
    });
    const onSourceClosed = () => {
      if (!preventClose) shutdownWithAction(() => writerCloseWithErrorPropagation(writer));
      else shutdown();
    };
    if (source.state === 'closed') onSourceClosed();
    else react(reader.closed.promise, onSourceClosed, noop);
    if (closeQueuedOrInFlight(dest) || dest.state === 'closed') {
      const error = new TypeError('The destination stream closed before all data could be piped to it.');
      if (!preventCancel) shutdownWithAction(() => readableStreamCancel(source, error), true, error);
      else shutdown(true, error);
    }
    markHandled(done.promise);
    loop();
    return done.promise;
  };

  const pipeOptions = (options) => {
    const settings = dictionary(options, 'options');
    const signal = settings.signal;
    if (signal !== undefined && !isAbortSignal(signal))
      throw new TypeError("Failed to execute 'pipeTo': member signal is not of type AbortSignal.");
    return {
      preventAbort: !!settings.preventAbort, preventCancel: !!settings.preventCancel,
      preventClose: !!settings.preventClose, signal,
    };
  };
  const signalAborted = Object.getOwnPropertyDescriptor(internals.AbortSignal.prototype, 'aborted').get;
  const isAbortSignal = (value) => {
    try {
      signalAborted.call(value);
      return true;
    } catch (error) {
      return false;
    }
  };

  // A sync iterator read as an async one: its next is read once, here, and
  // each value is awaited; a rejected value closes the sync iterator. It
  // needs no iterator method of its own.
  const asyncFromSyncIterator = (syncIterator) => {
    if (typeof syncIterator !== 'object' || syncIterator === null) throw new TypeError('The iterator is not an object.');
    const syncNext = syncIterator.next;
    const continuation = (result, closeOnRejection) => {
      if (typeof result !== 'object' || result === null) throw new TypeError('The iterator result is not an object.');
      const done = Boolean(result.done);
      return react(resolved(result.value), (value) => ({ value, done }), (error) => {
        if (!done && closeOnRejection) {
          try {
            const close = syncIterator.return;
            if (close !== undefined && close !== null) close.call(syncIterator);
          } catch (ignored) {
            // The value's rejection is what the reader sees.
          }
        }
        throw error;
      });
    };
    return {
      next() {
        try {
          return continuation(syncNext.call(syncIterator), true);
        } catch (error) {
          return rejected(error);
        }
      },
      return(value) {
        try {
          const close = syncIterator.return;
          if (close === undefined || close === null) return resolved({ value, done: true });
          return continuation(close.call(syncIterator, value), false);
        } catch (error) {
          return rejected(error);
        }
      },
    };
  };

  class ReadableStream {
    constructor(underlyingSource = undefined, strategy = undefined) {
      const stream = newReadableRecord();
      stream.api = this;
      records.set(this, stream);
      if (constructing) return;
      const source = underlyingObject(underlyingSource, 'ReadableStream');
      const { autoAllocateChunkSize, cancel, pull, start, type } = readMembers(source, [
        ['autoAllocateChunkSize', (value) => {
          const number = Number(value);
          if (!Number.isFinite(number)) throw new TypeError('autoAllocateChunkSize is out of range.');
          const size = Math.trunc(number);
          if (size < 0 || size > Number.MAX_SAFE_INTEGER) throw new TypeError('autoAllocateChunkSize is out of range.');
          return size;
        }],
        ['cancel', anyCallback], ['pull', anyCallback], ['start', anyCallback],
        ['type', (value) => {
          const text = String(value);
          if (text !== 'bytes') throw new TypeError(`Failed to construct 'ReadableStream': '${text}' is not a valid stream type.`);
          return text;
        }],
      ]);
      const settings = queuingStrategy(strategy, 'strategy');
      const startAlgorithm = (controller) => (start ? start.call(source, controller) : undefined);
      const pullAlgorithm = () => (pull ? promiseCall(pull, source, stream.controller.api) : resolved(undefined));
      const cancelAlgorithm = (reason) => (cancel ? promiseCall(cancel, source, reason) : resolved(undefined));
      if (type === 'bytes') {
        if (settings.size !== undefined) throw new RangeError("Failed to construct 'ReadableStream': a byte stream takes no size function.");
        const highWaterMark = extractHighWaterMark(settings, 0);
        if (autoAllocateChunkSize === 0) throw new TypeError('autoAllocateChunkSize must be greater than 0.');
        setUpByteController(stream, startAlgorithm, pullAlgorithm, cancelAlgorithm, highWaterMark, autoAllocateChunkSize);
      } else {
        const sizeAlgorithm = extractSizeAlgorithm(settings);
        const highWaterMark = extractHighWaterMark(settings, 1);
        setUpDefaultController(stream, startAlgorithm, pullAlgorithm, cancelAlgorithm, highWaterMark, sizeAlgorithm);
      }
    }
    get locked() { return isLocked(recordOf(this, 'ReadableStream')); }
    cancel(reason = undefined) {
      return guardPromise(() => {
        const stream = recordOf(this, 'ReadableStream');
        if (isLocked(stream)) return rejected(new TypeError('Cannot cancel a stream locked to a reader.'));
        return readableStreamCancel(stream, reason);
      });
    }
    getReader(options = undefined) {
      recordOf(this, 'ReadableStream');
      const settings = dictionary(options, 'options');
      if (settings.mode === undefined) return new ReadableStreamDefaultReader(this);
      if (String(settings.mode) !== 'byob')
        throw new TypeError(`Failed to execute 'getReader' on 'ReadableStream': '${settings.mode}' is not a valid reader mode.`);
      return new ReadableStreamBYOBReader(this);
    }
    pipeThrough(transform, options = undefined) {
      const stream = recordOf(this, 'ReadableStream');
      const pair = dictionary(transform, 'transform');
      const readable = pair.readable;
      if (!isKind(readable, 'ReadableStream')) throw new TypeError("Failed to execute 'pipeThrough': member readable is not of type ReadableStream.");
      const writable = pair.writable;
      if (!isKind(writable, 'WritableStream')) throw new TypeError("Failed to execute 'pipeThrough': member writable is not of type WritableStream.");
      const settings = pipeOptions(options);
      if (isLocked(stream)) throw new TypeError('Cannot pipe a stream locked to a reader.');
      const dest = records.get(writable);
      if (writableLocked(dest)) throw new TypeError('Cannot pipe to a stream locked to a writer.');
      markHandled(pipeTo(stream, dest, settings.preventClose, settings.preventAbort, settings.preventCancel, settings.signal));
      return readable;
    }
    pipeTo(destination, options = undefined) {
      return guardPromise(() => {
        const stream = recordOf(this, 'ReadableStream');
        if (!isKind(destination, 'WritableStream')) throw new TypeError("Failed to execute 'pipeTo': parameter 1 is not of type 'WritableStream'.");
        const settings = pipeOptions(options);
        if (isLocked(stream)) throw new TypeError('Cannot pipe a stream locked to a reader.');
        const dest = records.get(destination);
        if (writableLocked(dest)) throw new TypeError('Cannot pipe to a stream locked to a writer.');
        return pipeTo(stream, dest, settings.preventClose, settings.preventAbort, settings.preventCancel, settings.signal);
      });
    }
    tee() {
      const stream = recordOf(this, 'ReadableStream');
      return stream.controller.kind === 'ReadableByteStreamController' ? byteTee(stream) : defaultTee(stream);
    }
    values(options = undefined) {
      const stream = recordOf(this, 'ReadableStream');
      const settings = dictionary(options, 'options');
      const reader = acquireDefaultReader(stream);
      const iterator = Object.create(ReadableStreamAsyncIteratorPrototype);
      records.set(iterator, {
        kind: 'ReadableStreamAsyncIterator', reader, preventCancel: !!settings.preventCancel, ongoing: undefined, finished: false,
      });
      return iterator;
    }
    static from(asyncIterable) {
      if (isKind(asyncIterable, 'ReadableStream')) return asyncIterable;
      if (asyncIterable === null || asyncIterable === undefined) throw new TypeError('ReadableStream.from needs an iterable.');
      let method = asyncIterable[Symbol.asyncIterator];
      let iterator;
      if (method === undefined || method === null) {
        const syncMethod = asyncIterable[Symbol.iterator];
        if (typeof syncMethod !== 'function') throw new TypeError('ReadableStream.from needs an iterable.');
        iterator = asyncFromSyncIterator(syncMethod.call(asyncIterable));
      } else {
        if (typeof method !== 'function') throw new TypeError('ReadableStream.from needs an iterable.');
        iterator = method.call(asyncIterable);
      }
      if (typeof iterator !== 'object' || iterator === null) throw new TypeError('The async iterator is not an object.');
      const next = iterator.next;
      const stream = createReadableStream(noop, () => {
        let result;
        try {
          result = next.call(iterator);
        } catch (error) {
          return rejected(error);
        }
        return react(resolved(result), (item) => {
          if (typeof item !== 'object' || item === null) throw new TypeError('The iterator result is not an object.');
          if (item.done) defaultControllerClose(stream.controller);
          else defaultControllerEnqueue(stream.controller, item.value);
        });
      }, (reason) => {
        let returnMethod;
        try {
          returnMethod = iterator.return;
        } catch (error) {
          return rejected(error);
        }
        if (returnMethod === undefined || returnMethod === null) return resolved(undefined);
        return react(promiseCall(returnMethod, iterator, reason), (item) => {
          if (typeof item !== 'object' || item === null) throw new TypeError('The iterator result is not an object.');
        });
      }, 0);
      return stream.api;
    }
  }
  Object.defineProperty(ReadableStream.prototype, Symbol.asyncIterator, {
    value: ReadableStream.prototype.values, writable: true, configurable: true,
  });

  // ---------------------------------------------------------------- writable

  const writableLocked = (stream) => stream.writer !== undefined;
  const closeQueuedOrInFlight = (stream) => stream.closeRequest !== undefined || stream.inFlightCloseRequest !== undefined;
  const hasOperationMarkedInFlight = (stream) => stream.inFlightWriteRequest !== undefined || stream.inFlightCloseRequest !== undefined;

  const writableStreamAbort = (stream, reason) => {
    if (stream.state === 'closed' || stream.state === 'errored') return resolved(undefined);
    stream.controller.abortController.abort(reason);
    const state = stream.state;
    if (state === 'closed' || state === 'errored') return resolved(undefined);
    if (stream.pendingAbortRequest) return stream.pendingAbortRequest.deferred.promise;
    let wasAlreadyErroring = false;
    let abortReason = reason;
    if (state === 'erroring') {
      wasAlreadyErroring = true;
      abortReason = undefined;
    }
    const d = deferred();
    stream.pendingAbortRequest = { deferred: d, reason: abortReason, wasAlreadyErroring };
    if (!wasAlreadyErroring) startErroring(stream, abortReason);
    return d.promise;
  };
  const writableStreamClose = (stream) => {
    const state = stream.state;
    if (state === 'closed' || state === 'errored') return rejected(new TypeError('The stream is closed or errored.'));
    const d = deferred();
    stream.closeRequest = d;
    const writer = stream.writer;
    if (writer && stream.backpressure && state === 'writable') writer.ready.resolve(undefined);
    enqueueValueWithSize(stream.controller, closeSentinel, 0);
    writableControllerAdvanceQueueIfNeeded(stream.controller);
    return d.promise;
  };
  const dealWithRejection = (stream, error) => {
    if (stream.state === 'writable') startErroring(stream, error);
    else finishErroring(stream);
  };
  const startErroring = (stream, reason) => {
    const controller = stream.controller;
    stream.state = 'erroring';
    stream.storedError = reason;
    if (stream.writer) writerEnsureReadyPromiseRejected(stream.writer, reason);
    if (!hasOperationMarkedInFlight(stream) && controller.started) finishErroring(stream);
  };
  const rejectCloseAndClosedPromiseIfNeeded = (stream) => {
    if (stream.closeRequest !== undefined) {
      stream.closeRequest.reject(stream.storedError);
      stream.closeRequest = undefined;
    }
    const writer = stream.writer;
    if (writer) {
      writer.closed.reject(stream.storedError);
      markHandled(writer.closed.promise);
    }
  };
  const finishErroring = (stream) => {
    stream.state = 'errored';
    resetQueue(stream.controller);
    const storedError = stream.storedError;
    const requests = stream.writeRequests;
    stream.writeRequests = [];
    for (const request of requests) request.reject(storedError);
    const abortRequest = stream.pendingAbortRequest;
    if (!abortRequest) {
      rejectCloseAndClosedPromiseIfNeeded(stream);
      return;
    }
    stream.pendingAbortRequest = undefined;
    if (abortRequest.wasAlreadyErroring) {
      abortRequest.deferred.reject(storedError);
      rejectCloseAndClosedPromiseIfNeeded(stream);
      return;
    }
    const controller = stream.controller;
    const result = controller.abortAlgorithm(abortRequest.reason);
    writableControllerClearAlgorithms(controller);
    react(result, () => {
      abortRequest.deferred.resolve(undefined);
      rejectCloseAndClosedPromiseIfNeeded(stream);
    }, (reason) => {
      abortRequest.deferred.reject(reason);
      rejectCloseAndClosedPromiseIfNeeded(stream);
    });
  };
  const updateBackpressure = (stream, backpressure) => {
    const writer = stream.writer;
    if (writer && backpressure !== stream.backpressure) {
      if (backpressure) writer.ready = deferred();
      else writer.ready.resolve(undefined);
    }
    stream.backpressure = backpressure;
  };

  // Writers.
  const writerEnsureReadyPromiseRejected = (writer, error) => {
    if (writer.ready.state === 'pending') writer.ready.reject(error);
    else writer.ready = rejectedDeferred(error);
    markHandled(writer.ready.promise);
  };
  const writerEnsureClosedPromiseRejected = (writer, error) => {
    if (writer.closed.state === 'pending') writer.closed.reject(error);
    else writer.closed = rejectedDeferred(error);
    markHandled(writer.closed.promise);
  };
  const writerDesiredSize = (writer) => {
    const stream = writer.stream;
    if (stream.state === 'errored' || stream.state === 'erroring') return null;
    if (stream.state === 'closed') return 0;
    return stream.controller.strategyHWM - stream.controller.queueTotalSize;
  };
  const writerRelease = (writer) => {
    const stream = writer.stream;
    const error = new TypeError('The writer was released.');
    writerEnsureReadyPromiseRejected(writer, error);
    writerEnsureClosedPromiseRejected(writer, error);
    stream.writer = undefined;
    writer.stream = undefined;
  };
  const writerWrite = (writer, chunk) => {
    const stream = writer.stream;
    const controller = stream.controller;
    const chunkSize = writableControllerGetChunkSize(controller, chunk);
    if (stream !== writer.stream) return rejected(new TypeError('The writer was released.'));
    const state = stream.state;
    if (state === 'errored') return rejected(stream.storedError);
    if (closeQueuedOrInFlight(stream) || state === 'closed') return rejected(new TypeError('The stream is closing or closed.'));
    if (state === 'erroring') return rejected(stream.storedError);
    const d = deferred();
    stream.writeRequests.push(d);
    writableControllerWrite(controller, chunk, chunkSize);
    return d.promise;
  };
  const writerCloseWithErrorPropagation = (writer) => {
    const stream = writer.stream;
    if (closeQueuedOrInFlight(stream) || stream.state === 'closed') return resolved(undefined);
    if (stream.state === 'errored') return rejected(stream.storedError);
    return writableStreamClose(stream);
  };
  const setUpWriter = (writer, stream) => {
    if (writableLocked(stream)) throw new TypeError('The stream is locked to a writer.');
    writer.stream = stream;
    stream.writer = writer;
    const state = stream.state;
    if (state === 'writable') {
      writer.ready = !closeQueuedOrInFlight(stream) && stream.backpressure ? deferred() : resolvedDeferred();
      writer.closed = deferred();
    } else if (state === 'erroring') {
      writer.ready = rejectedDeferred(stream.storedError);
      writer.closed = deferred();
    } else if (state === 'closed') {
      writer.ready = resolvedDeferred();
      writer.closed = resolvedDeferred();
    } else {
      writer.ready = rejectedDeferred(stream.storedError);
      writer.closed = rejectedDeferred(stream.storedError);
    }
  };
  const acquireWriter = (stream) => records.get(new WritableStreamDefaultWriter(stream.api));

  class WritableStreamDefaultWriter {
    constructor(stream) {
      const streamRecord = recordOf(stream, 'WritableStream');
      const writer = { kind: 'WritableStreamDefaultWriter', api: this, stream: undefined, ready: undefined, closed: undefined };
      setUpWriter(writer, streamRecord);
      records.set(this, writer);
    }
    get closed() { return guardPromise(() => recordOf(this, 'WritableStreamDefaultWriter').closed.promise); }
    get ready() { return guardPromise(() => recordOf(this, 'WritableStreamDefaultWriter').ready.promise); }
    get desiredSize() {
      const writer = recordOf(this, 'WritableStreamDefaultWriter');
      if (!writer.stream) throw new TypeError('The writer was released.');
      return writerDesiredSize(writer);
    }
    abort(reason = undefined) {
      return guardPromise(() => {
        const writer = recordOf(this, 'WritableStreamDefaultWriter');
        if (!writer.stream) return rejected(new TypeError('The writer was released.'));
        return writableStreamAbort(writer.stream, reason);
      });
    }
    close() {
      return guardPromise(() => {
        const writer = recordOf(this, 'WritableStreamDefaultWriter');
        const stream = writer.stream;
        if (!stream) return rejected(new TypeError('The writer was released.'));
        if (closeQueuedOrInFlight(stream)) return rejected(new TypeError('The stream is already closing.'));
        return writableStreamClose(stream);
      });
    }
    releaseLock() {
      const writer = recordOf(this, 'WritableStreamDefaultWriter');
      if (writer.stream) writerRelease(writer);
    }
    write(chunk = undefined) {
      return guardPromise(() => {
        const writer = recordOf(this, 'WritableStreamDefaultWriter');
        if (!writer.stream) return rejected(new TypeError('The writer was released.'));
        return writerWrite(writer, chunk);
      });
    }
  }

  // Writable controllers.
  const closeSentinel = {};
  const writableControllerClearAlgorithms = (controller) => {
    controller.writeAlgorithm = undefined;
    controller.closeAlgorithm = undefined;
    controller.abortAlgorithm = undefined;
    controller.strategySizeAlgorithm = undefined;
  };
  const writableControllerGetChunkSize = (controller, chunk) => {
    if (controller.strategySizeAlgorithm === undefined) return 1;
    try {
      return controller.strategySizeAlgorithm(chunk);
    } catch (error) {
      writableControllerErrorIfNeeded(controller, error);
      return 1;
    }
  };
  const writableControllerBackpressure = (controller) => controller.strategyHWM - controller.queueTotalSize <= 0;
  const writableControllerWrite = (controller, chunk, chunkSize) => {
    try {
      enqueueValueWithSize(controller, chunk, chunkSize);
    } catch (error) {
      writableControllerErrorIfNeeded(controller, error);
      return;
    }
    const stream = controller.stream;
    if (!closeQueuedOrInFlight(stream) && stream.state === 'writable')
      updateBackpressure(stream, writableControllerBackpressure(controller));
    writableControllerAdvanceQueueIfNeeded(controller);
  };
  const writableControllerAdvanceQueueIfNeeded = (controller) => {
    const stream = controller.stream;
    if (!controller.started || stream.inFlightWriteRequest !== undefined) return;
    if (stream.state === 'erroring') {
      finishErroring(stream);
      return;
    }
    if (controller.queue.length === 0) return;
    const value = controller.queue[0].value;
    if (value === closeSentinel) {
      stream.inFlightCloseRequest = stream.closeRequest;
      stream.closeRequest = undefined;
      dequeueValue(controller);
      const sinkClose = controller.closeAlgorithm();
      writableControllerClearAlgorithms(controller);
      react(sinkClose, () => finishInFlightClose(stream), (reason) => finishInFlightCloseWithError(stream, reason));
    } else {
      stream.inFlightWriteRequest = stream.writeRequests.shift();
      react(controller.writeAlgorithm(value), () => {
        stream.inFlightWriteRequest.resolve(undefined);
        stream.inFlightWriteRequest = undefined;
        dequeueValue(controller);
        if (!closeQueuedOrInFlight(stream) && stream.state === 'writable')
          updateBackpressure(stream, writableControllerBackpressure(controller));
        writableControllerAdvanceQueueIfNeeded(controller);
      }, (reason) => {
        if (stream.state === 'writable') writableControllerClearAlgorithms(controller);
        stream.inFlightWriteRequest.reject(reason);
        stream.inFlightWriteRequest = undefined;
        dealWithRejection(stream, reason);
      });
    }
  };
  const finishInFlightClose = (stream) => {
    stream.inFlightCloseRequest.resolve(undefined);
    stream.inFlightCloseRequest = undefined;
    if (stream.state === 'erroring') {
      stream.storedError = undefined;
      if (stream.pendingAbortRequest) {
        stream.pendingAbortRequest.deferred.resolve(undefined);
        stream.pendingAbortRequest = undefined;
      }
    }
    stream.state = 'closed';
    if (stream.writer) stream.writer.closed.resolve(undefined);
  };
  const finishInFlightCloseWithError = (stream, error) => {
    stream.inFlightCloseRequest.reject(error);
    stream.inFlightCloseRequest = undefined;
    if (stream.pendingAbortRequest) {
      stream.pendingAbortRequest.deferred.reject(error);
      stream.pendingAbortRequest = undefined;
    }
    dealWithRejection(stream, error);
  };
  const writableControllerErrorIfNeeded = (controller, error) => {
    if (controller.stream.state === 'writable') writableControllerError(controller, error);
  };
  const writableControllerError = (controller, error) => {
    writableControllerClearAlgorithms(controller);
    startErroring(controller.stream, error);
  };

  class WritableStreamDefaultController {
    constructor() { checkConstructing(); }
    get signal() { return recordOf(this, 'WritableStreamDefaultController').abortController.signal; }
    error(error = undefined) {
      const controller = recordOf(this, 'WritableStreamDefaultController');
      if (controller.stream.state !== 'writable') return;
      writableControllerError(controller, error);
    }
  }

  const setUpWritableController = (stream, startAlgorithm, writeAlgorithm, closeAlgorithm, abortAlgorithm, highWaterMark, sizeAlgorithm) => {
    const controller = {
      kind: 'WritableStreamDefaultController', api: construct(WritableStreamDefaultController), stream,
      queue: [], queueTotalSize: 0, abortController: new AbortControllerClass(), started: false,
      strategySizeAlgorithm: sizeAlgorithm, strategyHWM: highWaterMark, writeAlgorithm, closeAlgorithm, abortAlgorithm,
    };
    records.set(controller.api, controller);
    stream.controller = controller;
    updateBackpressure(stream, writableControllerBackpressure(controller));
    react(resolved(startAlgorithm(controller.api)), () => {
      controller.started = true;
      writableControllerAdvanceQueueIfNeeded(controller);
    }, (reason) => {
      controller.started = true;
      dealWithRejection(stream, reason);
    });
  };
  const newWritableRecord = (api) => ({
    kind: 'WritableStream', api, state: 'writable', storedError: undefined, writer: undefined, controller: undefined,
    inFlightWriteRequest: undefined, closeRequest: undefined, inFlightCloseRequest: undefined,
    pendingAbortRequest: undefined, writeRequests: [], backpressure: false,
  });
  const createWritableStream = (startAlgorithm, writeAlgorithm, closeAlgorithm, abortAlgorithm, highWaterMark, sizeAlgorithm) => {
    const api = construct(WritableStream);
    const stream = records.get(api);
    setUpWritableController(stream, startAlgorithm, writeAlgorithm, closeAlgorithm, abortAlgorithm, highWaterMark, sizeAlgorithm);
    return stream;
  };

  class WritableStream {
    constructor(underlyingSink = undefined, strategy = undefined) {
      const stream = newWritableRecord(this);
      records.set(this, stream);
      if (constructing) return;
      const sink = underlyingObject(underlyingSink, 'WritableStream');
      const { abort, close, start, type, write } = readMembers(sink, [
        ['abort', anyCallback], ['close', anyCallback], ['start', anyCallback], ['type', asIs], ['write', anyCallback],
      ]);
      const settings = queuingStrategy(strategy, 'strategy');
      if (type !== undefined) throw new RangeError("Failed to construct 'WritableStream': Invalid type is specified.");
      const sizeAlgorithm = extractSizeAlgorithm(settings);
      const highWaterMark = extractHighWaterMark(settings, 1);
      setUpWritableController(stream,
        (controller) => (start ? start.call(sink, controller) : undefined),
        (chunk) => (write ? promiseCall(write, sink, chunk, stream.controller.api) : resolved(undefined)),
        () => (close ? promiseCall(close, sink) : resolved(undefined)),
        (reason) => (abort ? promiseCall(abort, sink, reason) : resolved(undefined)),
        highWaterMark, sizeAlgorithm);
    }
    get locked() { return writableLocked(recordOf(this, 'WritableStream')); }
    abort(reason = undefined) {
      return guardPromise(() => {
        const stream = recordOf(this, 'WritableStream');
        if (writableLocked(stream)) return rejected(new TypeError('Cannot abort a stream locked to a writer.'));
        return writableStreamAbort(stream, reason);
      });
    }
    close() {
      return guardPromise(() => {
        const stream = recordOf(this, 'WritableStream');
        if (writableLocked(stream)) return rejected(new TypeError('Cannot close a stream locked to a writer.'));
        if (closeQueuedOrInFlight(stream)) return rejected(new TypeError('The stream is already closing.'));
        return writableStreamClose(stream);
      });
    }
    getWriter() { return new WritableStreamDefaultWriter(this); }
  }

  // --------------------------------------------------------------- transform

  const transformSetBackpressure = (stream, backpressure) => {
    if (stream.backpressureChange) stream.backpressureChange.resolve(undefined);
    stream.backpressureChange = deferred();
    stream.backpressure = backpressure;
  };
  const transformUnblockWrite = (stream) => {
    if (stream.backpressure) transformSetBackpressure(stream, false);
  };
  const transformClearAlgorithms = (controller) => {
    controller.transformAlgorithm = undefined;
    controller.flushAlgorithm = undefined;
    controller.cancelAlgorithm = undefined;
  };
  const transformErrorWritableAndUnblockWrite = (stream, error) => {
    transformClearAlgorithms(stream.controller);
    writableControllerErrorIfNeeded(stream.writable.controller, error);
    transformUnblockWrite(stream);
  };
  const transformStreamError = (stream, error) => {
    defaultControllerError(stream.readable.controller, error);
    transformErrorWritableAndUnblockWrite(stream, error);
  };
  const transformControllerEnqueue = (controller, chunk) => {
    const stream = controller.stream;
    const readableController = stream.readable.controller;
    if (!defaultControllerCanCloseOrEnqueue(readableController)) throw new TypeError('The readable side is not in a state that permits enqueue.');
    try {
      defaultControllerEnqueue(readableController, chunk);
    } catch (error) {
      transformErrorWritableAndUnblockWrite(stream, error);
      throw stream.readable.storedError;
    }
    const backpressure = defaultControllerHasBackpressure(readableController);
    if (backpressure !== stream.backpressure) transformSetBackpressure(stream, true);
  };
  const transformControllerTerminate = (controller) => {
    const stream = controller.stream;
    defaultControllerClose(stream.readable.controller);
    transformErrorWritableAndUnblockWrite(stream, new TypeError('The transform stream was terminated.'));
  };
  const transformPerform = (controller, chunk) =>
    react(controller.transformAlgorithm(chunk), undefined, (reason) => {
      transformStreamError(controller.stream, reason);
      throw reason;
    });
  // Settles the finish promise after the user's cancel or flush, checking the other side.
  const finishTransform = (controller, run, other, onFulfilled, onRejected) => {
    const d = deferred();
    controller.finish = d;
    const promise = run();
    transformClearAlgorithms(controller);
    react(promise, () => {
      if (other.state === 'errored') {
        d.reject(other.storedError);
      } else {
        onFulfilled();
        d.resolve(undefined);
      }
    }, (reason) => {
      onRejected(reason);
      d.reject(reason);
    });
    return d.promise;
  };

  class TransformStreamDefaultController {
    constructor() { checkConstructing(); }
    get desiredSize() {
      const controller = recordOf(this, 'TransformStreamDefaultController');
      return defaultControllerDesiredSize(controller.stream.readable.controller);
    }
    enqueue(chunk = undefined) { transformControllerEnqueue(recordOf(this, 'TransformStreamDefaultController'), chunk); }
    error(reason = undefined) { transformStreamError(recordOf(this, 'TransformStreamDefaultController').stream, reason); }
    terminate() { transformControllerTerminate(recordOf(this, 'TransformStreamDefaultController')); }
  }

  const initializeTransform = (stream, startPromise, writableHWM, writableSize, readableHWM, readableSize) => {
    const start = () => startPromise;
    stream.writable = createWritableStream(start, (chunk) => {
      const controller = stream.controller;
      if (stream.backpressure) {
        return chain(stream.backpressureChange.promise, () => {
          const writable = stream.writable;
          if (writable.state === 'erroring') throw writable.storedError;
          return transformPerform(controller, chunk);
        });
      }
      return transformPerform(controller, chunk);
    }, () => {
      const controller = stream.controller;
      if (controller.finish) return controller.finish.promise;
      const readable = stream.readable;
      return finishTransform(controller, () => controller.flushAlgorithm(), readable,
        () => defaultControllerClose(readable.controller),
        (reason) => defaultControllerError(readable.controller, reason));
    }, (reason) => {
      const controller = stream.controller;
      if (controller.finish) return controller.finish.promise;
      const readable = stream.readable;
      return finishTransform(controller, () => controller.cancelAlgorithm(reason), readable,
        () => defaultControllerError(readable.controller, reason),
        (error) => defaultControllerError(readable.controller, error));
    }, writableHWM, writableSize);
    stream.readable = createReadableStream(start, () => {
      transformSetBackpressure(stream, false);
      return stream.backpressureChange.promise;
    }, (reason) => {
      const controller = stream.controller;
      if (controller.finish) return controller.finish.promise;
      const writable = stream.writable;
      return finishTransform(controller, () => controller.cancelAlgorithm(reason), writable, () => {
        writableControllerErrorIfNeeded(writable.controller, reason);
        transformUnblockWrite(stream);
      }, (error) => {
        writableControllerErrorIfNeeded(writable.controller, error);
        transformUnblockWrite(stream);
      });
    }, readableHWM, readableSize);
    stream.backpressure = undefined;
    stream.backpressureChange = undefined;
    transformSetBackpressure(stream, true);
  };
  const setUpTransformController = (stream, transformAlgorithm, flushAlgorithm, cancelAlgorithm) => {
    const controller = {
      kind: 'TransformStreamDefaultController', api: construct(TransformStreamDefaultController), stream,
      transformAlgorithm, flushAlgorithm, cancelAlgorithm, finish: undefined,
    };
    records.set(controller.api, controller);
    stream.controller = controller;
    return controller;
  };

  class TransformStream {
    constructor(transformer = undefined, writableStrategy = undefined, readableStrategy = undefined) {
      const target = underlyingObject(transformer, 'TransformStream');
      const { cancel, flush, readableType, start, transform, writableType } = readMembers(target, [
        ['cancel', anyCallback], ['flush', anyCallback], ['readableType', asIs], ['start', anyCallback],
        ['transform', anyCallback], ['writableType', asIs],
      ]);
      const writableSettings = queuingStrategy(writableStrategy, 'writableStrategy');
      const readableSettings = queuingStrategy(readableStrategy, 'readableStrategy');
      if (readableType !== undefined) throw new RangeError("Failed to construct 'TransformStream': Invalid readableType is specified.");
      if (writableType !== undefined) throw new RangeError("Failed to construct 'TransformStream': Invalid writableType is specified.");
      const readableHWM = extractHighWaterMark(readableSettings, 0);
      const readableSize = extractSizeAlgorithm(readableSettings);
      const writableHWM = extractHighWaterMark(writableSettings, 1);
      const writableSize = extractSizeAlgorithm(writableSettings);
      const stream = { kind: 'TransformStream', api: this };
      records.set(this, stream);
      const startPromise = deferred();
      initializeTransform(stream, startPromise.promise, writableHWM, writableSize, readableHWM, readableSize);
      const controller = setUpTransformController(stream,
        transform ? (chunk) => promiseCall(transform, target, chunk, stream.controller.api) : (chunk) => {
          try {
            transformControllerEnqueue(stream.controller, chunk);
            return resolved(undefined);
          } catch (error) {
            return rejected(error);
          }
        },
        () => (flush ? promiseCall(flush, target, stream.controller.api) : resolved(undefined)),
        (reason) => (cancel ? promiseCall(cancel, target, reason) : resolved(undefined)));
      if (start) startPromise.resolve(start.call(target, controller.api));
      else startPromise.resolve(undefined);
    }
    get readable() { return recordOf(this, 'TransformStream').readable.api; }
    get writable() { return recordOf(this, 'TransformStream').writable.api; }
  }

  // -------------------------------------------------------------- strategies

  const strategyInit = (init, name) => {
    if (init === null || (typeof init !== 'object' && typeof init !== 'function'))
      throw new TypeError(`Failed to construct '${name}': parameter 1 is not an object.`);
    if (init.highWaterMark === undefined)
      throw new TypeError(`Failed to construct '${name}': required member highWaterMark is undefined.`);
    return Number(init.highWaterMark);
  };
  const byteLengthSize = function size(chunk) { return chunk.byteLength; };
  const countSize = function size() { return 1; };
  class ByteLengthQueuingStrategy {
    constructor(init) {
      records.set(this, { kind: 'ByteLengthQueuingStrategy', highWaterMark: strategyInit(init, 'ByteLengthQueuingStrategy') });
    }
    get highWaterMark() { return recordOf(this, 'ByteLengthQueuingStrategy').highWaterMark; }
    get size() { recordOf(this, 'ByteLengthQueuingStrategy'); return byteLengthSize; }
  }
  class CountQueuingStrategy {
    constructor(init) {
      records.set(this, { kind: 'CountQueuingStrategy', highWaterMark: strategyInit(init, 'CountQueuingStrategy') });
    }
    get highWaterMark() { return recordOf(this, 'CountQueuingStrategy').highWaterMark; }
    get size() { recordOf(this, 'CountQueuingStrategy'); return countSize; }
  }

  // ----------------------------------------------------------- text streams

  // A transform record whose sides the text streams expose.
  const makeTransform = (transform, flush) => {
    const stream = records.get(new TransformStream({
      transform: (chunk, controller) => transform(chunk, records.get(controller)),
      flush: (controller) => flush(records.get(controller)),
    }));
    return stream;
  };
  class TextEncoderStream {
    constructor() {
      const encoder = new TextEncoderClass();
      let pendingHigh = '';
      const stream = makeTransform((chunk, controller) => {
        let text = pendingHigh + String(chunk);
        pendingHigh = '';
        const last = text.charCodeAt(text.length - 1);
        if (last >= 0xd800 && last <= 0xdbff) {
          pendingHigh = text.slice(-1);
          text = text.slice(0, -1);
        }
        if (text.length > 0) transformControllerEnqueue(controller, encoder.encode(text));
      }, (controller) => {
        if (pendingHigh) transformControllerEnqueue(controller, new Uint8Array([0xef, 0xbf, 0xbd]));
      });
      records.set(this, { kind: 'TextEncoderStream', transform: stream });
    }
    get encoding() { recordOf(this, 'TextEncoderStream'); return 'utf-8'; }
    get readable() { return recordOf(this, 'TextEncoderStream').transform.readable.api; }
    get writable() { return recordOf(this, 'TextEncoderStream').transform.writable.api; }
  }
  class TextDecoderStream {
    constructor(label = 'utf-8', options = undefined) {
      const decoder = new TextDecoderClass(label, options);
      const stream = makeTransform((chunk, controller) => {
        if (!(chunk instanceof ArrayBuffer) && !ArrayBuffer.isView(chunk))
          throw new TypeError('TextDecoderStream takes ArrayBuffer or ArrayBufferView chunks.');
        const text = decoder.decode(chunk, { stream: true });
        if (text.length > 0) transformControllerEnqueue(controller, text);
      }, (controller) => {
        const text = decoder.decode();
        if (text.length > 0) transformControllerEnqueue(controller, text);
      });
      records.set(this, { kind: 'TextDecoderStream', decoder, transform: stream });
    }
    get encoding() { return recordOf(this, 'TextDecoderStream').decoder.encoding; }
    get fatal() { return recordOf(this, 'TextDecoderStream').decoder.fatal; }
    get ignoreBOM() { return recordOf(this, 'TextDecoderStream').decoder.ignoreBOM; }
    get readable() { return recordOf(this, 'TextDecoderStream').transform.readable.api; }
    get writable() { return recordOf(this, 'TextDecoderStream').transform.writable.api; }
  }

  const classes = {
    ReadableStream, ReadableStreamDefaultReader, ReadableStreamBYOBReader, ReadableStreamBYOBRequest,
    ReadableStreamDefaultController, ReadableByteStreamController, WritableStream, WritableStreamDefaultWriter,
    WritableStreamDefaultController, TransformStream, TransformStreamDefaultController,
    ByteLengthQueuingStrategy, CountQueuingStrategy, TextEncoderStream, TextDecoderStream,
  };
  for (const name of Object.keys(classes)) {
    Object.defineProperty(classes[name].prototype, Symbol.toStringTag, { value: name, configurable: true });
    internals.defineGlobal(name, classes[name]);
  }

  // For the other modules (see modules.h): the classes as defined here, and
  // operations that do not go through methods the application may replace.
  internals.ReadableStream = ReadableStream;
  internals.WritableStream = WritableStream;
  internals.TransformStream = TransformStream;
  internals.streamIsReadable = (value) => isKind(value, 'ReadableStream');
  internals.streamIsDisturbed = (stream) => recordOf(stream, 'ReadableStream').disturbed;
  internals.streamIsLocked = (stream) => isLocked(recordOf(stream, 'ReadableStream'));
  // A reader as plain functions: read() resolves {value, done}; cancel(reason); release().
  internals.streamOpenReader = (stream) => {
    const reader = acquireDefaultReader(recordOf(stream, 'ReadableStream'));
    return {
      read: () => {
        if (!reader.stream) return rejected(new TypeError('The reader was released.'));
        const d = deferred();
        defaultReaderRead(reader, readRequestForPromise(d));
        return d.promise;
      },
      cancel: (reason) => (reader.stream ? readableStreamCancel(reader.stream, reason) : resolved(undefined)),
      release: () => { if (reader.stream) defaultReaderRelease(reader); },
    };
  };
  // All of a byte stream's chunks joined; rejects with a TypeError on a chunk
  // that is not a Uint8Array, or a RangeError past `limit` bytes (cancelling).
  // The stream stays locked, as a body read to its end does.
  internals.streamReadAll = (stream, limit = Infinity) => {
    let reader;
    try {
      reader = internals.streamOpenReader(stream);
    } catch (error) {
      return rejected(error);
    }
    // Each read reacts to the last: no promise is resolved with another.
    const all = deferred();
    const chunks = [];
    let total = 0;
    const step = () => react(reader.read(), ({ value, done }) => {
      if (done) {
        const out = new Uint8Array(total);
        let offset = 0;
        for (const chunk of chunks) {
          out.set(chunk, offset);
          offset += chunk.length;
        }
        all.resolve(out);
        return;
      }
      let failure;
      if (!(value instanceof Uint8Array)) failure = new TypeError('The stream gave a chunk that is not a Uint8Array.');
      else if (total + value.length > limit) failure = new RangeError(`The body is larger than ${limit} bytes.`);
      if (failure) {
        react(reader.cancel(failure), noop, noop);
        all.reject(failure);
        return;
      }
      chunks.push(value.slice());
      total += value.length;
      step();
    }, all.reject);
    step();
    return all.promise;
  };
})