(function (internals) {
  'use strict';
  const encode = internals.utf8Encode;
  const encodeInto = internals.utf8EncodeInto;
  const decode = internals.utf8Decode;
  const encodingForLabel = internals.encodingForLabel;
  const decoderOpen = internals.decoderOpen;
  const decoderDecode = internals.decoderDecode;

  class TextEncoder {
    get encoding() { return 'utf-8'; }
    encode(input = '') { return encode(String(input)); }
    encodeInto(source, destination) {
      if (!(destination instanceof Uint8Array))
        throw new TypeError("Failed to execute 'encodeInto' on 'TextEncoder': parameter 2 is not of type 'Uint8Array'.");
      return encodeInto(String(source), destination);
    }
  }
  Object.defineProperty(TextEncoder.prototype, Symbol.toStringTag, { value: 'TextEncoder', configurable: true });

  const decoderState = new WeakMap();
  const stateOf = (decoder) => {
    const state = decoderState.get(decoder);
    if (!state) throw new TypeError('Illegal invocation');
    return state;
  };

  class TextDecoder {
    constructor(label = 'utf-8', options = undefined) {
      const text = String(label);
      const name = encodingForLabel(text);
      if (name === null || name === 'replacement')
        throw new RangeError(`Failed to construct 'TextDecoder': The encoding label provided ('${text}') is invalid.`);
      const settings = options ?? {};
      if (typeof settings !== 'object' && typeof settings !== 'function')
        throw new TypeError("Failed to construct 'TextDecoder': The provided value is not of type 'TextDecoderOptions'.");
      const fatal = !!settings.fatal;
      const ignoreBOM = !!settings.ignoreBOM;
      decoderState.set(this, {
        name,
        // Everything but UTF-8 decodes natively, keeping its own unfinished bytes.
        legacy: name === 'utf-8' ? null : decoderOpen(name),
        fatal,
        ignoreBOM,
        pending: null,
        started: false,
        streaming: false,
      });
    }
    get encoding() { return stateOf(this).name; }
    get fatal() { return stateOf(this).fatal; }
    get ignoreBOM() { return stateOf(this).ignoreBOM; }
    decode(input = undefined, options = undefined) {
      const state = stateOf(this);
      const stream = !!(options && options.stream);
      let bytes;
      if (input === undefined) bytes = new Uint8Array(0);
      else if (input instanceof ArrayBuffer) bytes = new Uint8Array(input);
      else if (ArrayBuffer.isView(input)) bytes = new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
      else throw new TypeError("Failed to execute 'decode' on 'TextDecoder': The provided value is not of type '(ArrayBuffer or ArrayBufferView)'");
      if (state.legacy) {
        // A call after a finished one starts afresh.
        const restart = !state.streaming;
        if (restart) state.started = false;
        state.streaming = stream;
        let text = decoderDecode(state.legacy, bytes, state.fatal, !stream, restart);
        if (!state.started && text.length > 0) {
          const unicode = state.name === 'utf-16le' || state.name === 'utf-16be';
          if (unicode && !state.ignoreBOM && text.charCodeAt(0) === 0xfeff) text = text.slice(1);
          state.started = true;
        }
        return text;
      }
      if (state.pending) {
        const merged = new Uint8Array(state.pending.length + bytes.length);
        merged.set(state.pending);
        merged.set(bytes, state.pending.length);
        bytes = merged;
        state.pending = null;
      }
      let text;
      let consumed;
      try {
        [text, consumed] = decode(bytes, state.fatal, stream);
      } catch (error) {
        state.pending = null;
        state.started = false;
        throw error;
      }
      if (consumed < bytes.length) state.pending = bytes.slice(consumed);
      if (!state.started && text.length > 0) {
        if (!state.ignoreBOM && text.charCodeAt(0) === 0xfeff) text = text.slice(1);
        state.started = true;
      }
      if (!stream) {
        state.pending = null;
        state.started = false;
      }
      return text;
    }
  }
  Object.defineProperty(TextDecoder.prototype, Symbol.toStringTag, { value: 'TextDecoder', configurable: true });

  const define = internals.defineGlobal;
  define('TextEncoder', TextEncoder);
  define('TextDecoder', TextDecoder);
  internals.TextEncoder = TextEncoder;
  internals.TextDecoder = TextDecoder;
})