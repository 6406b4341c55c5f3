(function (internals) {
  'use strict';
  const TransformStreamClass = internals.TransformStream;
  const open = internals.codecOpen;
  const write = internals.codecWrite;
  const finish = internals.codecFinish;
  const streams = new WeakMap();

  // The bytes of a BufferSource chunk; anything else (shared memory too) is refused.
  const bytesOf = (chunk, name) => {
    if (chunk instanceof ArrayBuffer) return new Uint8Array(chunk);
    if (ArrayBuffer.isView(chunk) && chunk.buffer instanceof ArrayBuffer)
      return new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength);
    throw new TypeError(`${name}: chunks must be an ArrayBuffer or ArrayBufferView.`);
  };
  const makeStream = (self, name, format, decompress, given) => {
    if (given < 1) throw new TypeError(`Failed to construct '${name}': 1 argument required, but only 0 present.`);
    format = String(format);
    const codec = open(format, decompress);
    if (codec === null) throw new TypeError(`Failed to construct '${name}': Unsupported compression format: '${format}'`);
    const enqueueAll = (controller, pieces) => {
      for (const piece of pieces) controller.enqueue(piece);
    };
    streams.set(self, new TransformStreamClass({
      transform(chunk, controller) { enqueueAll(controller, write(codec, bytesOf(chunk, name))); },
      flush(controller) { enqueueAll(controller, finish(codec)); },
    }));
  };
  const streamOf = (self) => {
    const stream = streams.get(self);
    if (!stream) throw new TypeError('Illegal invocation');
    return stream;
  };

  class CompressionStream {
    constructor(format) { makeStream(this, 'CompressionStream', format, false, arguments.length); }
    get readable() { return streamOf(this).readable; }
    get writable() { return streamOf(this).writable; }
  }
  class DecompressionStream {
    constructor(format) { makeStream(this, 'DecompressionStream', format, true, arguments.length); }
    get readable() { return streamOf(this).readable; }
    get writable() { return streamOf(this).writable; }
  }
  for (const [name, constructor] of [['CompressionStream', CompressionStream], ['DecompressionStream', DecompressionStream]]) {
    Object.defineProperty(constructor.prototype, Symbol.toStringTag, { value: name, configurable: true });
    internals.defineGlobal(name, constructor);
  }
})