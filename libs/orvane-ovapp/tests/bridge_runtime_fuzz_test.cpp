// The page-side bridge runtime (assets/bridge-runtime.js) on arbitrary frames
// from the host, run in the script engine over a small page stand-in. After
// the input's first byte chooses the protocol (even: a mini-app page's 2,
// odd: a trusted page's 3), each further line is one frame. No frame throws
// out of the runtime's message listener, none adds to the built-in
// prototypes, and the runtime still takes a well-formed frame afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/base/text.h"
#include "ostrel/testing/fuzz.h"
#include "vesk/context.h"
#include "vesk/runtime.h"

namespace orvane::ovapp::bridge_runtime_fuzz {
namespace {

// The page around the runtime: the web view's message channel, a document
// that records nothing, timers that never fire.
constexpr std::string_view kPage = R"JS(
var window = globalThis;
var sent = [];
var listeners = [];
var thrown = [];
function FakeNode(tag) {
  this.tagName = tag; this.children = []; this.dataset = {}; this.style = {}; this.attributes = {};
}
FakeNode.prototype.setAttribute = function (k, v) { this.attributes[k] = String(v); };
FakeNode.prototype.hasAttribute = function (k) { return Object.prototype.hasOwnProperty.call(this.attributes, k); };
FakeNode.prototype.appendChild = function (child) { this.children.push(child); child.parent = this; return child; };
FakeNode.prototype.remove = function () {
  if (!this.parent) return;
  var at = this.parent.children.indexOf(this);
  if (at >= 0) this.parent.children.splice(at, 1);
};
FakeNode.prototype.addEventListener = function () {};
var document = {
  documentElement: new FakeNode('html'), head: new FakeNode('head'), body: new FakeNode('body'), currentScript: null,
  createElement: function (tag) { return new FakeNode(tag); },
  dispatchEvent: function () { return true; },
};
function CustomEvent(type, init) { this.type = type; this.detail = init ? init.detail : undefined; }
globalThis.setTimeout = function () { return 1; };
globalThis.clearTimeout = function () {};
if (typeof TextEncoder === 'undefined') {
  globalThis.TextEncoder = function () {};
  TextEncoder.prototype.encode = function (text) { return { length: unescape(encodeURIComponent(text)).length }; };
}
window.chrome = { webview: {
  postMessage: function (text) { sent.push(String(text)); return true; },
  addEventListener: function (type, listener) { if (type === 'message') listeners.push(listener); },
} };
function deliver(text) {
  for (var i = 0; i < listeners.length; i++) {
    try { listeners[i]({ data: text }); } catch (e) { thrown.push(text + ' threw ' + e); }
  }
}
function builtIns() {
  return [Object.prototype, Array.prototype, Function.prototype, String.prototype].map(function (p) {
    return Object.getOwnPropertyNames(p).join();
  }).join('|');
}
)JS";

// Evaluated after the page script and before the runtime, so that the configuration is already in
// place when the runtime starts.
constexpr std::string_view kProtocol2 = R"JS(
window.__OV_BRIDGE_CFG = { nonce: 'n1' };
)JS";
// The session id 's1' matches the helloAck that kUse3 delivers and most frames of the protocol 3
// seeds; the seed frame with "other" belongs to a different session.
constexpr std::string_view kProtocol3 = R"JS(
window.__OrvaneTakeControlBootstrap = function () {
  return { requiredProtocol: 3, publicSessionId: 's1', secret: 'k1' };
};
)JS";

// Requests in flight, so that answers find them, and listeners that read
// what they are given.
constexpr std::string_view kUse2 = R"JS(
var bridge = window.__orvaneBridge;
bridge.on('data', function (data, ops) { JSON.stringify([data, ops]); });
bridge.on('event', function (m) { JSON.stringify(m); });
bridge.request('page.a', { x: 1 }).then(null, function () {});
bridge.request('host.b').then(null, function () {});
bridge.call('onTap', 1).then(null, function () {});
var before = builtIns();
)JS";
// The helloAck is delivered before the listener and the requests are added, and kCheck3 later
// expects the state to be 'bound'. The built-in names are recorded last, so names that the page or
// the runtime adds during setup are not blamed on the frames.
constexpr std::string_view kUse3 = R"JS(
var bridge = window.__orvaneBridge;
deliver('{"v":3,"sessionId":"s1","kind":"helloAck"}');
bridge.on('ready', function (m) { JSON.stringify(m); });
bridge.request('a.b', {}).then(null, function () {});
bridge.request('c.d').then(null, function () {});
var before = builtIns();
)JS";

// What must hold after the frames: a text per fault, "" when none.
constexpr std::string_view kCheck2 = R"JS(
(function () {
  if (thrown.length) return thrown[0];
  if (builtIns() !== before) return 'a built-in prototype changed';
  deliver('{"v":2,"kind":"state.snapshot","rev":99,"state":{"ok":1}}');
  if (thrown.length) return thrown[0];
  var data = bridge.data();
  return data && data.ok === 1 ? '' : 'a snapshot after the frames was not taken';
})()
)JS";
// The value of this expression is the verdict. A throw is looked for first, so the frame that
// threw first is reported rather than a later effect of it.
constexpr std::string_view kCheck3 = R"JS(
(function () {
  if (thrown.length) return thrown[0];
  if (builtIns() !== before) return 'a built-in prototype changed';
  return bridge.state() === 'bound' ? '' : 'the bridge left its bound state';
})()
)JS";

// Each seed is the protocol digit, a newline and then frames separated by newlines. '2' is byte 50
// and even, '3' is byte 51 and odd. The test takes off just the digit, so the newline behind it
// yields an empty first frame. In the first seed "/c~1d" addresses the key "c/d", since ~1 is the
// JSON Pointer escape for a slash, "/a/b/-" names the end of the array, and the patch with baseRev
// 7 does not follow on revision 2.
const std::vector<std::string> kSeeds = {
    "2\n"
    R"({"v":2,"kind":"helloAck"})" "\n"
    R"({"v":2,"kind":"ready"})" "\n"
    R"({"v":2,"kind":"state.snapshot","rev":1,"state":{"a":{"b":[1,2]},"c/d":0}})" "\n"
    R"({"v":2,"kind":"state.patch","baseRev":1,"rev":2,"ack":true,"ops":[{"op":"add","path":"/a/b/-","value":3},)"
    R"({"op":"remove","path":"/a/b/0"},{"op":"replace","path":"/c~1d","value":null}]})" "\n"
    R"({"v":2,"kind":"state.patch","baseRev":7,"rev":8,"ops":[]})" "\n"
    R"({"v":2,"kind":"res","id":"r1","ok":true,"result":{"x":1}})" "\n"
    R"({"v":2,"kind":"res","id":"r2","ok":false,"error":{"code":"E_X"}})" "\n"
    R"({"v":2,"kind":"event","name":"x","payload":1})",
    "2\n"
    R"({"v":2,"kind":"req","id":"h1","method":"ui.showModal","params":{"title":"t","showCancel":true}})" "\n"
    R"({"v":2,"kind":"req","id":"h2","method":"ui.showActionSheet","params":{"itemList":["a","b"]}})" "\n"
    R"({"v":2,"kind":"req","id":"h3","method":"ui.showToast","params":{"title":"x","duration":10}})" "\n"
    R"({"v":2,"kind":"req","id":"h4","method":"ui.hideToast"})" "\n"
    R"({"v":2,"kind":"req","id":"h5","method":"page.unknown","params":null})",
    "3\n"
    R"({"v":3,"sessionId":"s1","kind":"helloAck"})" "\n"
    R"({"v":3,"sessionId":"s1","kind":"ready","x":1})" "\n"
    R"({"v":3,"sessionId":"s1","kind":"res","id":"c1","ok":true,"result":1})" "\n"
    R"({"v":3,"sessionId":"s1","kind":"res","id":"c2","error":{"code":"E"}})" "\n"
    R"({"v":3,"sessionId":"s1","kind":"event","name":"ready","payload":{}})" "\n"
    R"({"v":3,"sessionId":"other","kind":"event","event":"ready"})",
    "2\nnot json\n[]\nnull\n\"text\"\n{}",
    // Frames that name a prototype's members, and patches the page's copy
    // cannot take.
    "2\n" R"({"v":2,"kind":"state.patch","ops":[{"op":"add","path":"/__proto__/polluted","value":1}]})",
    "2\n" R"({"v":2,"kind":"state.patch","ops":5})" "\n" R"({"v":2,"kind":"state.patch","ops":[null]})",
    "2\n" R"({"v":2,"kind":"state.patch","ops":[{"op":"replace","path":"","value":3},{"op":"add","path":"/a/b","value":1}]})",
    "2\n" R"({"v":2,"kind":"res","id":"toString","ok":true})" "\n" R"({"v":2,"kind":"req","id":"x","method":"__proto__"})",
    "3\n" R"({"v":3,"sessionId":"s1","kind":"res","id":"__proto__","ok":true})" "\n"
    R"({"v":3,"sessionId":"s1","kind":"event","name":"constructor"})",
};

// The script engine and the runtime source are set up once and shared by the inputs. The fatal
// checks inside the lambda return from the lambda, so they end the current input.
TEST(Fuzz, BridgeRuntimeFrames) {
    const std::string runtime_source = ostrel::testing::source_file("assets/bridge-runtime.js");
    // With an empty source window.__orvaneBridge would stay undefined and the setup script would
    // fail for each input; stopping here names the cause.
    ASSERT_FALSE(runtime_source.empty()) << "assets/bridge-runtime.js (OSTREL_SOURCE_DIR)";
    auto runtime = vesk::Runtime::create();
    ASSERT_TRUE(runtime) << vesk::to_string(runtime.error());
    ostrel::testing::fuzz(
        kSeeds,
        [&](std::string_view input) {
            // A fresh page for every input: no state carries over.
            auto context = (*runtime)->new_context();
            ASSERT_TRUE(context) << vesk::to_string(context.error());
            // The cast matters for bytes above 127: where char is signed, 0xFF would be -1 and -1
            // % 2 is -1, so this odd byte would be read as protocol 2. As unsigned it is 255, and
            // 255 % 2 is 1.
            const bool trusted = !input.empty() && static_cast<unsigned char>(input.front()) % 2 == 1;
            if (!input.empty()) input.remove_prefix(1);
            // Reports the script error's text without stopping, and hands the result back so that
            // the caller's ASSERT_TRUE can end the input.
            auto eval = [&](std::string_view source) {
                auto done = context->eval(source);
                if (!done) ADD_FAILURE() << vesk::to_string(done.error());
                return done;
            };
            // The order of the four scripts is fixed: the use script reads window.__orvaneBridge,
            // which is there once the runtime has run, and calls deliver and builtIns, which the
            // page script declares.
            ASSERT_TRUE(eval(kPage));
            ASSERT_TRUE(eval(trusted ? kProtocol3 : kProtocol2));
            ASSERT_TRUE(eval(runtime_source));
            ASSERT_TRUE(eval(trusted ? kUse3 : kUse2));
            auto deliver = context->global().get("deliver");
            ASSERT_TRUE(deliver);
            // Frames are script strings: the host sends text, never bytes.
            const std::string frames = orvane::base::lossy_utf8(input);
            // For "a\n\nb" the frames are "a", an empty one and "b". A newline at the very end
            // adds no empty frame, since start then equals the size.
            std::size_t start = 0;
            while (start < frames.size()) {
                // find gives npos when no newline is left, and the minimum turns that into the end
                // of the text; start then becomes size + 1 and the loop ends.
                const auto end = std::min(frames.find('\n', start), frames.size());
                const vesk::Value frame = context->string(std::string_view(frames).substr(start, end - start));
                // deliver catches what a listener throws and keeps it in thrown, so a failed call
                // here is a fault outside the listeners; listener faults surface in the check
                // script.
                ASSERT_TRUE(deliver->call(std::span(&frame, 1)));
                start = end + 1;
            }
            (*runtime)->run_pending_jobs();
            // The pending jobs have run by now, so promise callbacks set off by the frames are
            // covered by the check too.
            auto fault = eval(trusted ? kCheck3 : kCheck2);
            ASSERT_TRUE(fault);
            // A verdict that is not a string must not pass, so it is replaced by a text that
            // differs from the no-fault value.
            EXPECT_EQ(fault->as_string().value_or("(not a text)"), "");
            (*runtime)->run_pending_jobs();
        },
        {.max_size = 2048,
         .dictionary = {R"("v":2)", R"("v":3,"sessionId":"s1")", R"("kind":"state.patch")", R"("kind":"res")",
                        R"("kind":"req")", R"("kind":"event")", R"("ops":[)", R"({"op":"add","path":"/)",
                        R"("op":"remove")", R"("path":"")", "__proto__", "constructor", "prototype", "toString",
                        R"("id":"r1")", R"("method":"ui.showActionSheet")", R"("params":)", R"("name":)", "/-", "~1",
                        "null", "[", "{", "\n"}});
}

}  // namespace
}  // namespace orvane::ovapp::bridge_runtime_fuzz
