// The smallest page side of the page bridge (protocol 2), for tests only: it
// says hello, keeps the state the logic sends (snapshot, patches, with an ack
// when one is asked for), sends requests and answers them with promises, and
// opens channels. Everything it hears is kept in `bridge.heard` (kinds).
(function () {
  'use strict';
  var cfg = window.__OV_BRIDGE_CFG || {};
  var nextId = 1;
  var pending = {};
  var channels = {};
  var bridge = (window.bridge = { heard: [], ready: false, state: { rev: 0, data: null } });

  function post(frame) {
    frame.v = 2;
    chrome.webview.postMessage(JSON.stringify(frame));
  }
  // "page" for a name without a dot, else the text before the first dot.
  function capOf(name) {
    var dot = name.indexOf('.');
    return dot < 0 ? 'page' : name.slice(0, dot);
  }
  function unescapeSegment(s) {
    return s.replace(/~1/g, '/').replace(/~0/g, '~');
  }
  // add / replace / remove at a JSON Pointer.
  function applyOp(root, op) {
    var segments = op.path.split('/').slice(1).map(unescapeSegment);
    if (segments.length === 0) return op.op === 'remove' ? null : op.value;
    var parent = root;
    for (var i = 0; i < segments.length - 1; i++) parent = parent[segments[i]];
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

  chrome.webview.addEventListener('message', function (event) {
    var m = JSON.parse(event.data);
    bridge.heard.push(m.kind);
    var ch = channels[m.id];
    switch (m.kind) {
      case 'ready':
        bridge.ready = true;
        break;
      case 'state.snapshot':
        bridge.state = { rev: m.rev, data: m.state };
        break;
      case 'state.patch':
        for (var i = 0; i < m.ops.length; i++) bridge.state.data = applyOp(bridge.state.data, m.ops[i]);
        bridge.state.rev = m.rev;
        if (m.ack) post({ kind: 'state.ack', rev: m.rev });
        break;
      case 'res':
        if (pending[m.id]) {
          var settle = pending[m.id];
          delete pending[m.id];
          if (m.ok) settle.resolve(m.result);
          else settle.reject(m.error);
        }
        break;
      case 'ch.ack':
        if (ch) ch.acked = m.ok ? true : m.error;
        break;
      case 'ch.data':
        if (ch) ch.received.push(m.payload);
        break;
      case 'ch.close':
        if (ch) ch.closed = { code: m.code, reason: m.reason };
        break;
    }
  });

  bridge.request = function (method, params) {
    var id = 'r' + nextId++;
    return new Promise(function (resolve, reject) {
      pending[id] = { resolve: resolve, reject: reject };
      var frame = { kind: 'req', id: id, method: method, cap: capOf(method) };
      if (params !== undefined) frame.params = params;
      post(frame);
    });
  };
  bridge.open = function (topic, params) {
    var id = 'c' + nextId++;
    var ch = (channels[id] = { id: id, acked: null, received: [], closed: null });
    ch.send = function (payload) {
      post({ kind: 'ch.data', id: id, payload: payload });
    };
    ch.close = function (code, reason) {
      post({ kind: 'ch.close', id: id, code: code, reason: reason });
    };
    var frame = { kind: 'ch.open', id: id, topic: topic, cap: capOf(topic) };
    if (params !== undefined) frame.params = params;
    post(frame);
    return ch;
  };

  bridge.hello = function () {
    post({ kind: 'hello', nonce: cfg.nonce || 'page', role: 'view', protocolsSupported: [2] });
  };
  // A page that sets window.__holdHello says hello itself, later.
  if (!window.__holdHello) bridge.hello();
})();
