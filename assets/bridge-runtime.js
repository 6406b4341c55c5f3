// The page side of the bridge for the browser's trusted internal pages. The
// host bootstraps such a document with a one-shot session id and secret; every
// envelope repeats both. A document without that bootstrap gets nothing here.
(function () {
  'use strict';
  var take = window.__OrvaneTakeControlBootstrap;
  var boot = typeof take === 'function' ? take() : null;
  var webview = window.chrome && window.chrome.webview;
  if (!boot || boot.requiredProtocol !== 3 || !boot.publicSessionId || !boot.secret || !webview) return;

  var sessionId = String(boot.publicSessionId);
  var secret = String(boot.secret);
  var pending = {};
  var listeners = {};
  var nextId = 1;
  var state = 'pending';
  // The host reads no longer frame (UTF-8 bytes); a longer one is dropped
  // unanswered, so a request over it is refused here.
  var MAX_FRAME_BYTES = 65536;
  var encoder = new TextEncoder();

  function frame(record) {
    record.v = 3;
    record.sessionId = sessionId;
    record.secret = secret;
    return JSON.stringify(record);
  }

  function send(record) {
    webview.postMessage(frame(record));
  }

  function setState(next) {
    state = next;
    document.documentElement.setAttribute('data-orvane-bridge', next);
    document.dispatchEvent(new CustomEvent('orvanebridgestate', { detail: next }));
  }

  function log(level, text) {
    if (state !== 'bound') return;
    send({ kind: 'console', __orvane_console__: true, level: String(level), message: String(text) });
  }

  function request(method, params) {
    if (state !== 'bound') return Promise.reject({ code: 'BRIDGE_NOT_READY', message: 'Bridge not ready' });
    var id = 'c' + nextId++;
    return new Promise(function (resolve, reject) {
      pending[id] = { resolve: resolve, reject: reject };
      var record = { kind: 'req', id: id, method: String(method), cap: String(method).split('.')[0] };
      if (params !== undefined) record.params = params;
      var text = frame(record);
      if (text.length > MAX_FRAME_BYTES / 3 && encoder.encode(text).length > MAX_FRAME_BYTES) {
        delete pending[id];
        reject({ code: 'BRIDGE_MESSAGE_TOO_LARGE',
                 message: 'Invalid parameter: request is larger than ' + MAX_FRAME_BYTES + ' bytes' });
        return;
      }
      webview.postMessage(text);
    });
  }

  function on(name, listener) {
    (listeners[name] = listeners[name] || []).push(listener);
  }

  function emit(name, payload) {
    (listeners[name] || []).slice().forEach(function (listener) {
      try { listener(payload); } catch (e) { log('error', 'bridge listener failed: ' + e); }
    });
  }

  webview.addEventListener('message', function (event) {
    var m = event.data;
    if (typeof m === 'string') {
      try { m = JSON.parse(m); } catch (e) { return; }
    }
    if (!m || m.v !== 3 || m.sessionId !== sessionId) return;
    if (m.kind === 'helloAck') {
      if (state !== 'bound') {
        setState('bound');
        log('info', 'bridge bound');
      }
    } else if (m.kind === 'ready') {
      emit('ready', m);
    } else if (m.kind === 'res' && pending[m.id]) {
      var settle = pending[m.id];
      delete pending[m.id];
      if (m.ok === false || m.error) settle.reject(m.error);
      else settle.resolve(m.result);
    } else if (m.kind === 'event') {
      emit(m.name || m.event, m.payload);
    }
  });

  window.__orvaneBridge = Object.freeze({
    state: function () { return state; },
    request: request,
    on: on,
    log: log,
  });

  setState('pending');
  send({ kind: 'hello', nonce: 'control', role: 'view', protocolsSupported: [3] });
})();
