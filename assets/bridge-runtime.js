// The page side of the bridge. The browser's trusted internal pages are
// bootstrapped with a one-shot session id and secret that every envelope
// repeats (protocol 3); a mini-app page speaks protocol 2 with the nonce its
// document's configuration carries (see the second half of this file).
(function () {
  'use strict';
  var take = window.__OrvaneTakeControlBootstrap;
  var boot = typeof take === 'function' ? take() : null;
  var webview = window.chrome && window.chrome.webview;
  var script = document.currentScript;
  var controlTag = !!(script && script.hasAttribute('data-orvane-bridge-runtime'));
  if (!webview) return;
  if (!boot && !controlTag && window.__OV_BRIDGE_CFG && typeof window.__OV_BRIDGE_CFG === 'object') {
    startPageBridge(webview, window.__OV_BRIDGE_CFG);
    return;
  }
  if (!boot || boot.requiredProtocol !== 3 || !boot.publicSessionId || !boot.secret) return;

  var sessionId = String(boot.publicSessionId);
  var secret = String(boot.secret);
  // Keyed by what frames name: without a prototype, so that an id or name
  // such as "__proto__" or "toString" finds nothing.
  var pending = Object.create(null);
  var listeners = Object.create(null);
  var nextId = 1;
  var state = 'pending';
  // The host reads no longer frame (UTF-8 bytes); a longer one is dropped
  // unanswered, so a request over it is refused here.
  var MAX_FRAME_BYTES = 65536;
  var encoder = new TextEncoder();
  // The web view refuses a message past what it queues for the host; a
  // request it refused would otherwise wait for an answer that never comes.
  function queueFull() {
    return { code: 'BRIDGE_QUEUE_FULL', message: 'Too many bridge messages are waiting to be sent' };
  }

  function frame(record) {
    record.v = 3;
    record.sessionId = sessionId;
    record.secret = secret;
    return JSON.stringify(record);
  }

  function send(record) {
    return webview.postMessage(frame(record)) !== false;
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
      if (webview.postMessage(text) === false) {
        delete pending[id];
        reject(queueFull());
      }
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

  // A mini-app page (protocol 2): says hello with the document's nonce, keeps
  // the page state the logic sends (snapshots and patches, acknowledged when
  // asked), answers the host's view calls, and sends the page's requests. The
  // page reads it as window.__orvaneBridge:
  //   data()                  the current page state (the logic's setData)
  //   on('data', fn)          fn(data, ops) after every snapshot or patch
  //   on('ready' | 'state', fn)
  //   call(handler, payload)  runs a handler of the page's logic, a promise
  //   request(method, params) any bridge request (host.* methods too)
  //   view(method, fn)        answers a view call; fn(params) gives a value or
  //                           a promise (ui.showToast and the dialogs have
  //                           built-in answers a page may replace)
  //   log(level, text)        a line in the host's log
  function startPageBridge(webview, cfg) {
    var pending = Object.create(null);
    var listeners = Object.create(null);
    var views = Object.create(null);
    var nextId = 1;
    var state = 'pending';
    var ready = false;
    var rev = null;
    var data = {};
    var early = [];

    function send(record) {
      record.v = 2;
      return webview.postMessage(JSON.stringify(record)) !== false;
    }
    function sendRequest(record) {
      if (send(record) || !pending[record.id]) return;
      var settle = pending[record.id];
      delete pending[record.id];
      settle.reject(queueFull());
    }
    function setState(next) {
      state = next;
      document.documentElement.setAttribute('data-orvane-bridge', next);
      emit('state', next);
    }
    function log(level, text) {
      send({ __orvane_console__: true, level: String(level), message: String(text) });
    }
    function on(name, listener) {
      (listeners[name] = listeners[name] || []).push(listener);
      if (name === 'data' && rev !== null) call(listener, data, []);
    }
    function call(listener, a, b) {
      try { listener(a, b); } catch (e) { log('error', 'bridge listener failed: ' + e); }
    }
    function emit(name, a, b) {
      (listeners[name] || []).slice().forEach(function (listener) { call(listener, a, b); });
    }
    function capOf(method) {
      var dot = method.indexOf('.');
      return dot < 0 ? 'page' : method.slice(0, dot);
    }
    function request(method, params) {
      method = String(method);
      var id = 'r' + nextId++;
      return new Promise(function (resolve, reject) {
        pending[id] = { resolve: resolve, reject: reject };
        var record = { kind: 'req', id: id, method: method, cap: capOf(method) };
        if (params !== undefined) record.params = params;
        // Requests made before the session is ready wait for it.
        if (!ready) early.push(record);
        else sendRequest(record);
      });
    }

    // JSON Pointer (RFC 6901) add, replace and remove on the page's copy.
    function segmentsOf(path) {
      return path === '' ? [] : path.split('/').slice(1).map(function (s) {
        return s.replace(/~1/g, '/').replace(/~0/g, '~');
      });
    }
    // Throws for an operation the page's copy cannot take (the caller then
    // fetches the whole state again); never walks into a prototype.
    function isObject(value) { return value !== null && typeof value === 'object'; }
    function applyOp(root, op) {
      if (!isObject(op)) throw new TypeError('a patch operation is not an object');
      var segments = segmentsOf(String(op.path || ''));
      if (segments.length === 0) return op.op === 'remove' ? {} : op.value;
      if (segments.indexOf('__proto__') >= 0) throw new TypeError('a patch path names __proto__');
      if (!isObject(root)) root = {};
      var parent = root;
      for (var i = 0; i < segments.length - 1; i++) {
        if (!isObject(parent[segments[i]])) parent[segments[i]] = {};
        parent = parent[segments[i]];
      }
      var last = segments[segments.length - 1];
      if (op.op === 'remove') {
        if (Array.isArray(parent)) parent.splice(Number(last), 1);
        else delete parent[last];
      } else if (Array.isArray(parent) && op.op === 'add') {
        parent.splice(last === '-' ? parent.length : Number(last), 0, op.value);
      } else {
        parent[last] = op.value;
      }
      return root;
    }

    var toast = null;
    function element(tag, className, text) {
      var node = document.createElement(tag);
      if (className) node.className = className;
      if (text !== undefined && text !== null) node.textContent = String(text);
      return node;
    }
    function button(text, color, onClick) {
      var node = element('button', '', text);
      if (color) node.style.color = color;
      node.addEventListener('click', onClick);
      return node;
    }
    var styled = false;
    function style() {
      if (styled) return;
      styled = true;
      var css = element('style', '', [
        '.ov-layer{position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:rgba(0,0,0,.4);z-index:2147483646}',
        '.ov-box{min-width:280px;max-width:80%;padding:20px;border-radius:12px;background:Canvas;color:CanvasText;font:15px system-ui,sans-serif}',
        '.ov-box h2{margin:0 0 8px;font-size:18px}',
        '.ov-actions{display:flex;justify-content:flex-end;gap:8px;margin-top:16px}',
        '.ov-sheet{display:flex;flex-direction:column;gap:4px}',
        '.ov-box button{min-height:32px;font:inherit}',
        '.ov-toast{position:fixed;left:50%;top:50%;transform:translate(-50%,-50%);padding:10px 16px;border-radius:8px;background:rgba(0,0,0,.75);color:#fff;font:15px system-ui,sans-serif;z-index:2147483647}',
        '.ov-toast[data-position="top"]{top:15%}',
        '.ov-toast[data-position="bottom"]{top:85%}',
      ].join('\n'));
      (document.head || document.documentElement).appendChild(css);
    }
    function overlay(kind) {
      style();
      var layer = element('div', 'ov-layer');
      layer.dataset.ovDialog = kind;
      document.body.appendChild(layer);
      return layer;
    }
    function hideToast() {
      if (toast) { clearTimeout(toast.timer); toast.node.remove(); toast = null; }
      return null;
    }
    views['ui.showModal'] = function (p) {
      return new Promise(function (resolve) {
        var layer = overlay('modal');
        var box = element('div', 'ov-box');
        if (p.title) box.appendChild(element('h2', '', p.title));
        if (p.content) box.appendChild(element('p', '', p.content));
        var row = element('div', 'ov-actions');
        function close(confirm) { layer.remove(); resolve({ confirm: confirm }); }
        if (p.showCancel) row.appendChild(button(p.cancelText || 'Cancel', p.cancelColor, function () { close(false); }));
        var ok = button(p.confirmText || 'OK', p.confirmColor, function () { close(true); });
        ok.dataset.ovConfirm = '';
        row.appendChild(ok);
        box.appendChild(row);
        layer.appendChild(box);
      });
    };
    views['ui.showActionSheet'] = function (p) {
      return new Promise(function (resolve) {
        var layer = overlay('actionSheet');
        var box = element('div', 'ov-box ov-sheet');
        function close(index) { layer.remove(); resolve({ tapIndex: index }); }
        (p.itemList || []).forEach(function (label, index) {
          box.appendChild(button(label, p.itemColor, function () { close(index); }));
        });
        var cancel = button(p.cancelText || 'Cancel', '', function () { close(-1); });
        cancel.dataset.ovCancel = '';
        box.appendChild(cancel);
        layer.appendChild(box);
      });
    };
    views['ui.showToast'] = function (p) {
      hideToast();
      style();
      var node = element('div', 'ov-toast' + (p.mask ? ' ov-mask' : ''), p.title);
      node.dataset.ovDialog = 'toast';
      node.dataset.position = p.position || 'center';
      document.body.appendChild(node);
      var shown = { node: node };
      shown.timer = setTimeout(function () { if (toast === shown) hideToast(); },
                               typeof p.duration === 'number' ? p.duration : 1500);
      toast = shown;
      return null;
    };
    views['ui.hideToast'] = hideToast;

    function answerView(m) {
      function answer(ok, value) {
        var record = { kind: 'res', id: m.id, ok: ok };
        if (ok) { if (value !== undefined) record.result = value; } else record.error = value;
        send(record);
      }
      var view = views[m.method];
      if (!view) return answer(false, { code: 'E_NOT_SUPPORTED', message: 'This page has no view for ' + m.method });
      document.dispatchEvent(new CustomEvent('ovview', { detail: m }));
      Promise.resolve().then(function () { return view(m.params || {}); }).then(
        function (result) { answer(true, result === undefined ? null : result); },
        function (error) {
          answer(false, { code: (error && error.code) || 'E_INTERNAL', message: String((error && error.message) || error) });
        });
    }

    function resync() {
      request('state.getSnapshot').then(function (snap) {
        if (!isObject(snap)) return;
        rev = snap.rev;
        data = isObject(snap.state) ? snap.state : {};
        emit('data', data, null);
      }, function (e) { log('warn', 'state.getSnapshot failed: ' + JSON.stringify(e)); });
    }

    webview.addEventListener('message', function (event) {
      var m = event.data;
      if (typeof m === 'string') {
        try { m = JSON.parse(m); } catch (e) { return; }
      }
      if (!m || m.v !== 2) return;
      switch (m.kind) {
        case 'helloAck':
          if (state === 'pending') setState('bound');
          break;
        case 'ready':
          ready = true;
          early.splice(0).forEach(sendRequest);
          emit('ready', m);
          break;
        case 'state.snapshot':
          rev = m.rev;
          data = m.state && typeof m.state === 'object' ? m.state : {};
          emit('data', data, null);
          break;
        case 'state.patch':
          if (rev !== null && m.baseRev !== rev) {
            // Missed a revision: take the whole state again.
            resync();
            break;
          }
          var ops = Array.isArray(m.ops) ? m.ops : [];
          try {
            ops.forEach(function (op) { data = applyOp(data, op); });
          } catch (e) {
            // A patch that does not fit the page's copy: take the whole state again.
            log('warn', 'state.patch did not apply: ' + e);
            resync();
            break;
          }
          rev = m.rev;
          if (m.ack) send({ kind: 'state.ack', rev: m.rev });
          emit('data', data, ops);
          break;
        case 'req':
          answerView(m);
          break;
        case 'res':
          if (pending[m.id]) {
            var settle = pending[m.id];
            delete pending[m.id];
            if (m.ok === false || m.error) settle.reject(m.error);
            else settle.resolve(m.result);
          }
          break;
        case 'event':
          emit('event', m);
          break;
      }
    });

    window.__orvaneBridge = Object.freeze({
      state: function () { return state; },
      data: function () { return data; },
      config: function () { return cfg; },
      request: request,
      call: function (handler, payload) { return request(String(handler), payload); },
      view: function (method, fn) { views[String(method)] = fn; },
      on: on,
      log: log,
    });

    setState('pending');
    send({ kind: 'hello', nonce: typeof cfg.nonce === 'string' && cfg.nonce ? cfg.nonce : 'page', role: 'view',
           protocolsSupported: [2] });
  }
})();
