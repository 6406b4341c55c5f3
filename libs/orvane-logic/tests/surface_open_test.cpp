// Page surfaces opened from scripts: the option reader, the linked handles
// with their ports and close watcher, and ov.surface.openPage against a
// running app whose page services the test creates as its logic worker would.
#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app_script_fixture.h"
#include "orvane/app_context/app_context.h"
#include "orvane/logic/capabilities.h"
#include "orvane/logic/declared_surfaces.h"
#include "orvane/logic/script_api.h"
#include "orvane/logic/script_classes.h"
#include "orvane/logic/surface_close.h"
#include "orvane/ovapp/appservice/event_bus.h"
#include "orvane/ovapp/appservice/page_service.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/common/app_source.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/session/app_gateway.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/platform_surfaces.h"
#include "orvane/ovapp/session/surface_graph.h"
#include "orvane/ovapp/session/surface_state.h"
#include "orvane/service/navigation.h"
#include "ostrel/pal/open_external.h"
#include "surface/bring_to_front.h"
#include "surface/linked_handles.h"
#include "surface/open_app.h"
#include "surface/open_declared.h"
#include "surface/open_surface.h"
#include "surface/shell_queries.h"
#include "surface/surface_handles.h"
#include "surface/surface_options.h"

namespace orvane::logic::surface {
namespace {

// Opens page, URL, declared and app surfaces from script, on a worker runtime that the tests run
// themselves. A test hands a JavaScript expression to settle_serving(), which starts it, runs the
// worker until it settles and returns the outcome as one string; the resolved value stays in the
// global result. Meanwhile serve_pages() plays the logic worker and answers the page requests that
// an open waits for. Close and visibility events may be delivered on a later turn of the worker,
// so checks of them go through run_until() or a poll. The fixtures further down derive from this
// one and add host hooks, declarations and target apps.
class SurfaceOpen : public testing::AppScriptTest {
protected:
    // Its slots start empty and go with the test.
    ScriptApi script_api_;

    SurfaceOpen() : AppScriptTest("app.surface.opener") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        app_->set_session_state(ovapp::SessionState::Opened);
        start_script();
        // Again after the fixture's reset of the window's slots.
        register_surface_handle_operations();
        // Must exist before serve_pages() handles its first request, which pushes the new page
        // object into it.
        eval("globalThis.pages = [];");
        // Spawned on the worker's own io context, so it makes progress while a test runs the
        // worker, and its calls into the script context happen on that worker.
        asio::co_spawn(runtime_->io(), serve_pages(), asio::detached);
    }

    // For source that is expected to work: a throw fails the test with the source in the message,
    // and undefined is returned so that the test can go on. Where a throw is the expected result,
    // use text().
    vesk::Value eval(const std::string& source) {
        auto value = context_.eval(source);
        EXPECT_TRUE(value) << source << ": " << (value ? "" : value.error().message);
        return value ? *value : context_.undefined();
    }
    // A throw becomes part of the returned text, so it shows up in the comparison instead of
    // failing here. "?" means the value could not be turned into a string.
    std::string text(const std::string& source) {
        auto value = context_.eval(source);
        if (!value) return "threw: " + value.error().message;
        return value->to_string().value_or("?");
    }

    // Answers the page-service requests of new pages as the app's logic
    // worker would, on the worker: the page object is a fresh object kept in
    // the global `pages` (none with `serve_` false). It looks at the pool's
    // channel between the worker's other tasks; nothing of it outlives the
    // runtime.
    asio::awaitable<void> serve_pages() {
        asio::steady_timer tick(co_await asio::this_coro::executor);
        for (;;) {
            // Empties the channel before sleeping again, so several pages asked for at once are
            // served in one turn. Messages other than CreatePage are taken off the channel and
            // skipped without a reply.
            while (auto next = receiver_.try_receive()) {
                auto* create = std::get_if<ovapp::appservice::CreatePage>(&next->body);
                if (!create) continue;
                // The reply is sent in both cases. With serve_ false the page is reported as
                // created but has no service, which lets an open get as far as looking for the
                // service and fail there.
                if (serve_) {
                    auto object = eval("(() => { const p = {}; pages.push(p); return p; })()");
                    // The service is registered under the page path together with the instance id,
                    // and the id is empty when the request carries none. The script object is put
                    // into the service before registration, so whoever finds the service finds the
                    // object as well.
                    ovapp::appservice::PageService service(
                        {create->page_path, create->page_instance_id.value_or("")}, nullptr);
                    *service.page_object().borrow_mut() = object;
                    EXPECT_TRUE(ovapp::appservice::register_page_service(context_, service));
                }
                (void)create->reply.send(ovapp::appservice::CreatePageReply());
            }
            // The pause hands the worker back to its other tasks. Without a suspension here the
            // endless loop would keep the thread and the open it serves could not go on.
            tick.expires_after(std::chrono::milliseconds(2));
            co_await tick.async_wait(asio::use_awaitable);
        }
    }

    // "ok" (the value in the global `result`) or "err:<name>:<code>:<message> [<data.code>]".
    std::string settle_serving(const std::string& expression, bool serve = true) {
        serve_ = serve;
        // The async wrapper sends a synchronous throw of the expression into the same catch as a
        // rejection. A failed lookup then reads err:Error:E_NOT_FOUND:unknown page: Home
        // [not_declared], where the bracket holds e.data.code. __out is reset first because a
        // defined __out is what ends the wait, and a value left from the previous call would end
        // it at once. The closing 0 makes eval return a number, not the promise.
        auto started = context_.eval(
            "globalThis.__out = undefined; (async () => { try { const v = await (" + expression +
            "); globalThis.result = v; __out = 'ok'; } catch (e) { __out = 'err:' + e.name + ':' + "
            "(e.code ? e.code + ':' : '') + e.message + (e.data && e.data.code ? ' [' + e.data.code + ']' : ''); } "
            "})(); 0");
        // Reached when the wrapper itself does not evaluate, such as on a syntax error in the
        // expression. What the expression throws is reported through __out.
        if (!started) return "threw: " + started.error().message;
        if (!run_until("__out !== undefined")) return "never settled";
        return text("__out");
    }

    // Set anew by each settle_serving() call, so a value assigned directly lasts until the next
    // one.
    bool serve_ = true;

    // The surface core itself as the global `openSurface`, as the URL calls reach it.
    void expose_surface_core() {
        ASSERT_TRUE(context_.set_global(
            "openSurface",
            context_.new_function("openSurface", 1, [](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
                auto capability = call.context.new_promise();
                if (!capability) return std::unexpected(std::move(capability.error()));
                // Taken out before the capability is moved into the coroutine below; afterwards
                // the capability no longer holds it.
                vesk::Value promise = capability->promise;
                asio::co_spawn(call.context.runtime().io(),
                               settle_opened(std::move(*capability), open_surface_from_options(call.context, call.arg(0))),
                               asio::detached);
                return promise;
            })));
    }

    // Runs the worker until `condition` holds (events posted by other threads).
    bool run_until(const std::string& condition) {
        // The condition has to evaluate to the boolean true or the string "true". One that throws
        // reads as "threw: ..." and counts as not yet met, so a typing mistake shows as a timeout
        // at kWaitLimit.
        return runtime_->run_until([&] { return text(condition) == "true"; }, ostrel::testing::kWaitLimit);
    }
};

// ---- the option reader ------------------------------------------------------------

struct OptionCase {
    // JavaScript source pasted into the call under test. It is one options object in the page
    // cases and the whole argument list in the URL cases.
    const char* options;
    // The full outcome string, compared exactly, so a change of wording, code or data code in an
    // error fails the case.
    const char* expected;
};

// Feeds options to openPage together with a page name that is not configured. A set of options
// that passes its checks therefore ends in E_NOT_FOUND, which in this table means accepted, and
// nothing is opened.
TEST_F(SurfaceOpen, OpenPageChecksItsOptionsInOrder) {
    const std::string k128(64, 'x');
    // Byte counts at the limit of 128: 'é' takes two bytes in UTF-8, so 64 of them make exactly
    // 128 and pass, and one 'a' more makes 129 and is refused. The key with 128 'a' and spaces
    // around it passes because the spaces are trimmed before counting.
    const OptionCase cases[] = {
        // The first key that is not accepted decides, in property order.
        {"{path: 'x'}", "err:Error:E_INVALID_ARG:path is not supported; pass the configured page name in page [invalid_arg]"},
        {"{edge: 'left', as: 'nope'}",
         "err:Error:E_INVALID_ARG:edge is not supported for page surfaces; use position with as: 'float' [invalid_arg]"},
        {"{appId: 'a'}",
         "err:Error:E_INVALID_ARG:composing another ovapp is a shell operation; use ov.shell.openApp [invalid_arg]"},
        {"{foo: 1, path: 'x'}",
         "err:Error:E_INVALID_ARG:ov.surface.openPage has no option 'foo'; it accepts 'as', 'chrome', 'position', "
         "'size', 'interaction', 'query', 'key' [invalid_arg]"},
        {"{As: 'float'}",
         "err:Error:E_INVALID_ARG:ov.surface.openPage has no option 'As'; it accepts 'as', 'chrome', 'position', "
         "'size', 'interaction', 'query', 'key' [invalid_arg]"},
        // Placement: a desktop host realizes windows, so the page lookup is reached.
        {"{as: 'window'}", "err:Error:E_NOT_FOUND:unknown page:  nope  [not_declared]"},
        {"{as: ['aside', 'window']}", "err:Error:E_INVALID_ARG:as must be one of 'float' | 'window'; got aside [invalid_arg]"},
        {"{as: []}", "err:Error:E_INVALID_ARG:as must name at least one placement [invalid_arg]"},
        {"{as: [null, undefined]}", "err:Error:E_INVALID_ARG:as must name at least one placement [invalid_arg]"},
        {"{as: [Symbol()]}", "err:Error:E_INVALID_ARG:every entry of as must be a placement name [invalid_arg]"},
        {"{as: Symbol()}",
         "err:Error:E_INVALID_ARG:as must be a placement or an ordered array of placements [invalid_arg]"},
        // Chrome: refused with a single float, dropped when an array falls back to float.
        {"{chrome: 'full'}", "err:Error:E_INVALID_ARG:chrome applies to as: 'window' only [invalid_arg]"},
        {"{chrome: 'Full'}", "err:Error:E_INVALID_ARG:chrome must be 'system' or 'full'; got Full [invalid_arg]"},
        {"{as: ['window', 'float'], chrome: 'full', key: ' '}",
         "err:Error:E_INVALID_ARG:key must be 1 to 128 UTF-8 bytes [invalid_arg]"},
        // Keys count UTF-8 bytes after a Unicode trim; reaching the page check means the key passed.
        {"{key: 12}", "err:Error:E_INVALID_ARG:key must be a string [invalid_arg]"},
        {"{key: 'é'.repeat(64)}", "err:Error:E_NOT_FOUND:unknown page:  nope  [not_declared]"},
        {"{key: 'é'.repeat(64) + 'a'}", "err:Error:E_INVALID_ARG:key must be 1 to 128 UTF-8 bytes [invalid_arg]"},
        {"{key: ' ' + 'a'.repeat(128) + '\\u3000'}", "err:Error:E_NOT_FOUND:unknown page:  nope  [not_declared]"},
        {"{key: '\\u3000 \\n'}", "err:Error:E_INVALID_ARG:key must be 1 to 128 UTF-8 bytes [invalid_arg]"},
    };
    for (const auto& c : cases) {
        // Names the options of the failing case, since the loop gives the cases the same source
        // line.
        SCOPED_TRACE(c.options);
        EXPECT_EQ(settle_serving(std::string("ov.surface.openPage(' nope ', ") + c.options + ")"), c.expected);
    }
    (void)k128;
}

// The same placements as on a desktop host, now with windows unavailable: a list made up of
// windows is refused, while a list that also names float falls back to it.
TEST_F(SurfaceOpen, AHostOnAPhoneProfileRealizesNoWindow) {
    CapabilityInputs phone;
    phone.device_kind = "phone";
    // Builds the feature table again for the phone profile. The fixture has already started the
    // script context, so this has to come before the first openPage call of the test.
    ASSERT_TRUE(build_supported_features(context_, parse_capability_table(), phone));
    // Entries are matched trimmed but quoted as written: [' window', 'window '] is read as window
    // twice, and the message keeps both inner spaces. An unknown name such as aside is reported as
    // a bad argument even when an unsupported window stands before it in the list.
    const OptionCase cases[] = {
        {"{as: 'window'}",
         "err:Error:E_NOT_SUPPORTED:this host build cannot realize window; check ov.supports('surface.window') first "
         "[unsupported_placement]"},
        {"{as: [' window', 'window ']}",
         "err:Error:E_NOT_SUPPORTED:this host build cannot realize  window or window ; check "
         "ov.supports('surface.window') first [unsupported_placement]"},
        {"{as: ['window', 'aside']}", "err:Error:E_INVALID_ARG:as must be one of 'float' | 'window'; got aside [invalid_arg]"},
        // Falls back to float, where chrome is dropped and a percentage is accepted.
        {"{as: ['window', 'float'], chrome: 'full', size: {width: '50%'}}",
         "err:Error:E_NOT_FOUND:unknown page:  nope  [not_declared]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(settle_serving(std::string("ov.surface.openPage(' nope ', ") + c.options + ")"), c.expected);
    }
}

// The bad position is a probe. It is looked at after the page lookup, so seeing its error proves
// that the name was found, without opening a page.
TEST_F(SurfaceOpen, PageNameIsTrimmedForTheLookupOnly) {
    // Found after trimming: the position check after the lookup is reached.
    EXPECT_EQ(settle_serving("ov.surface.openPage('  home ', {position: 5})"),
              "err:Error:E_INVALID_ARG:position must be a string [invalid_arg]");
    // Trimming does not change the case: Home is not the configured home, and the lookup fails
    // before the position is looked at.
    EXPECT_EQ(settle_serving("ov.surface.openPage('Home', {position: 5})"),
              "err:Error:E_NOT_FOUND:unknown page: Home [not_declared]");
    // Argument conversion throws before any promise exists.
    EXPECT_EQ(text("try { ov.surface.openPage('home', 3); 'no' } catch (e) { e.name + ':' + e.message }"),
              "TypeError:Failed to convert field 'options': Not JS Object");
}

// Runs the option reader alone, without opening anything, and compares either its error or a
// compact text of what it read.
TEST_F(SurfaceOpen, SurfaceDescriptionsReadAsTheSurfaceLayerIsAsked) {
    // Flattens a description into one line. {page: 'a', kind: 'window', interaction: {}} gives
    // "0:a window pos0 icMd": a page target, its name, a window, no position, then the interaction
    // with no close button (c), manual dismissal (M) and not modal (d). Capital C stands for a
    // close button, T for tapping outside and D for modal.
    const auto describe = [&](const std::string& options) -> std::string {
        // The parentheses make the braces an object literal; without them eval would read a block.
        auto read = read_surface_options(context_, *app_, eval("(" + options + ")"));
        if (!read) return read.error().code + ":" + read.error().message;
        std::string out = std::to_string(static_cast<int>(read->target)) + ":" + read->text;
        out += read->window ? " window" : " overlay";
        out += " pos" + std::to_string(read->position);
        // Width comes before height, and an absent one prints nothing. A plain number prints with
        // l and a percentage as a fraction with f, so {width: 100, height: ' 50 % '} gives
        // l100.000000 f0.500000.
        for (const auto* length : {&read->width, &read->height})
            if (*length) out += (*length)->fraction ? " f" + std::to_string((*length)->value) : " l" + std::to_string((*length)->value);
        // close_button is empty when no interaction was given, and then the whole group is left
        // out. An empty interaction object still fills in the defaults, as the window case with {}
        // shows.
        if (read->close_button)
            out += std::string(" i") + (*read->close_button ? "C" : "c") + (read->manual_dismiss ? "M" : "T") + (read->modal ? "D" : "d");
        if (read->aside) out += " aside";
        if (read->full_chrome) out += " full";
        // Printed in the order the reader left it, so the sorting by name is part of what is
        // compared.
        for (const auto& [name, value] : read->query) out += " " + name + "=" + value;
        return out;
    };
    // ' Overlay ' and ' TOP ' are accepted, so kind and position are matched trimmed and without
    // regard to case. The role is stricter: 'Aside' in the first case yields no aside, while
    // 'aside' in the second does. Position numbers follow the reader: top is 4 and an absent
    // position is 0.
    const OptionCase cases[] = {
        {"{page: ' home ', kind: ' Overlay ', role: 'Aside', chrome: 'full'}", "0:home overlay pos0 full"},
        {"{path: 'pages/home', kind: 'overlay', role: 'aside', position: ' TOP '}", "1:pages/home overlay pos4 aside"},
        {"{page: 'HTTPS://x', kind: 'overlay'}", "E_INVALID_ARG:page must be a non-empty local page name"},
        {"{path: ' ', kind: 'overlay'}", "E_INVALID_ARG:path must be a non-empty local page path"},
        {"{page: 'a', url: 'https://x.example.com'}", "E_INVALID_ARG:pass exactly one of page, path, or url"},
        {"{kind: 'overlay'}", "E_INVALID_ARG:pass exactly one of page, path, or url"},
        {"{page: 1, kind: 'overlay'}", "E_INVALID_ARG:page must be a string"},
        {"{url: 'http://x', query: {a: 1}, kind: 'overlay'}", "E_INVALID_ARG:query is not supported when opening a url surface"},
        {"{page: 'a'}", "E_INVALID_ARG:surface options require kind"},
        {"{page: 'a', kind: ' dock '}", "E_INVALID_ARG:unsupported surface kind:  dock ; supported kinds are overlay and window"},
        // position is refused on windows before size, interaction, role and chrome are looked at.
        {"{page: 'a', kind: 'window', position: 'top', size: 1}", "E_INVALID_ARG:position is only supported for overlay surfaces"},
        {"{page: 'a', kind: 'overlay', position: ' middle'}", "E_INVALID_ARG:unsupported position:  middle"},
        {"{page: 'a', kind: 'overlay', size: {width: 100, height: ' 50 % '}}", "0:a overlay pos0 l100.000000 f0.500000"},
        {"{page: 'a', kind: 'overlay', size: {width: '100%'}}", "0:a overlay pos0 f1.000000"},
        {"{page: 'a', kind: 'window', size: {width: '50%'}}", "E_INVALID_ARG:size.width percentage is only supported for overlay surfaces"},
        {"{page: 'a', kind: 'overlay', size: {width: '0%'}}", "E_INVALID_ARG:size.width percentage must be > 0% and <= 100%"},
        {"{page: 'a', kind: 'overlay', size: {height: '101%'}}", "E_INVALID_ARG:size.height percentage must be > 0% and <= 100%"},
        {"{page: 'a', kind: 'overlay', size: {width: 0}}", "E_INVALID_ARG:size.width must be positive"},
        {"{page: 'a', kind: 'overlay', size: {width: '50'}}", "E_INVALID_ARG:size.width string must be a percentage"},
        {"{page: 'a', kind: 'overlay', size: {width: 'abc%'}}", "E_INVALID_ARG:size.width percentage is invalid"},
        {"{page: 'a', kind: 'overlay', size: {width: true}}", "E_INVALID_ARG:size.width must be a positive number or percentage"},
        {"{page: 'a', kind: 'overlay', size: 3}", "E_INVALID_ARG:size must be an object"},
        {"{page: 'a', kind: 'window', interaction: {}}", "0:a window pos0 icMd"},
        {"{page: 'a', kind: 'overlay', interaction: {closeButton: true, modal: true}}", "0:a overlay pos0 iCTD"},
        {"{page: 'a', kind: 'overlay', interaction: {dismiss: 'TapOutside'}}", "E_INVALID_ARG:unsupported interaction.dismiss: TapOutside"},
        {"{page: 'a', kind: 'overlay', interaction: {modal: 1}}", "E_INVALID_ARG:interaction.modal must be a boolean"},
        {"{page: 'a', kind: 'overlay', chrome: 'wide'}", "E_INVALID_ARG:chrome must be 'system' or 'full'; got wide"},
        // The query: sorted by name, null members left out, other values as compact JSON.
        {"{page: 'a', kind: 'overlay', query: {b: 2, a: null, c: 'x y', B: [1, {y: true}]}}",
         "0:a overlay pos0 B=[1,{\"y\":true}] b=2 c=x y"},
        {"{page: 'a', kind: 'overlay', query: {toJSON() { return 3; }}}", "E_INVALID_ARG:query must be an object"},
        {"{page: 'a', kind: 'overlay', query: 'a=1'}", "E_INVALID_ARG:query must be an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(describe(c.options), c.expected);
    }
}

// ---- linked handles ------------------------------------------------------------------

TEST_F(SurfaceOpen, LinkedHandlesExchangeMessagesAndEndTogether) {
    auto page_object = eval("globalThis.pageObj = {}; pageObj");
    // The waiter is made for the surface id before the handles exist, and watch_surface_close()
    // later ties it to them. A close of the id reaches both handles through this one slot.
    auto slot = new_close_waiter("surface-linked");
    // The opener's handle comes back in the result, and the page's handle is placed on page_object
    // as its surface property, where a page script finds it.
    auto handles = make_linked_surface_handles(context_, app_, "surface-linked", page_object);
    ASSERT_TRUE(handles) << handles.error().message;
    watch_surface_close(context_, slot, *handles, page_object);
    ASSERT_TRUE(context_.set_global("opener", handles->opener));
    // Two things beyond plain delivery are set up here. The page marks the message it receives,
    // which shows whether the sender's object or a copy arrived. page.postMessage is also called
    // without its handle, so it has to work without a this value.
    eval(R"(
        globalThis.log = [];
        const page = pageObj.surface;
        page.onMessage((m) => { log.push('page got ' + m.n); m.seen = true; });
        opener.onMessage((m) => log.push('opener got ' + m.n));
        const second = opener.onClose((e) => log.push('opener closed ' + e.reason));
        const removed = page.onClose((e) => log.push('never'));
        page.onClose((e) => log.push('page closed ' + e.reason));
        removed();
        globalThis.sent = {n: 1};
        opener.postMessage(sent);
        const post = page.postMessage;
        post({n: 2});
        log.push('same object ' + (sent.seen === true));
    )");
    // Read without running the worker in between: messages are delivered inside postMessage
    // itself.
    EXPECT_EQ(text("log.join('|')"), "page got 1|opener got 2|same object true");
    // kind prints as nothing because the handle has not been labelled yet. The listed methods are
    // the handle's own properties, separate from the class members of the same name on its
    // prototype.
    EXPECT_EQ(text("[opener.kind, opener.alive, opener.visible, Object.keys(opener).join()].join(' ')"),
              " true true visible,alive,close,show,hide,postMessage,onMessage,onClose,onShow,onHide");

    // True because a waiter was registered for the id. The reason surface_failed is passed to the
    // listeners as failed.
    EXPECT_TRUE(notify_surface_closed("surface-linked", "surface_failed"));
    // The close is delivered through the worker, unlike messages. Three entries are in the log
    // already and the two close listeners add one each; the removed listener adds none.
    ASSERT_TRUE(run_until("log.length === 5"));
    EXPECT_EQ(text("log.slice(3).join('|')"), "opener closed failed|page closed failed");
    // The end of the pair also takes the surface property off the page object, so a later read
    // there finds no dead handle.
    EXPECT_EQ(text("['surface' in pageObj, opener.alive, opener.visible].join()"), "false,false,false");
    EXPECT_EQ(text("try { opener.postMessage(1); 'sent' } catch (e) { e.code + ':' + e.message }"),
              "E_SURFACE_CLOSED:surface handle is closed");
    // The class member does not check the handle: it still posts on the port.
    EXPECT_EQ(text("Object.getPrototypeOf(opener).postMessage.call(opener, {n: 3}); log[5]"), "page got 3");
}

// Script can reach both classes through the prototype of an instance, so the constructors
// themselves have to refuse.
TEST_F(SurfaceOpen, PortsAndHandlesRefuseConstructionFromScript) {
    auto ports = create_surface_ports(context_);
    ASSERT_TRUE(ports);
    ASSERT_TRUE(context_.set_global("a", ports->first));
    EXPECT_EQ(text("try { new (Object.getPrototypeOf(a).constructor)(); 'made' } catch (e) { e.code + ':' + e.message }"),
              "E_ILLEGAL_CONSTRUCTOR:MessagePort cannot be directly constructed");
    // Without a page object there is nobody to receive on the other port, as for a URL surface.
    // Posting must still not throw.
    auto handles = make_linked_surface_handles(context_, app_, "surface-c", std::nullopt);
    ASSERT_TRUE(handles);
    ASSERT_TRUE(context_.set_global("h", handles->opener));
    EXPECT_EQ(text("try { new (Object.getPrototypeOf(h).constructor)(); 'made' } catch (e) { e.code + ':' + e.message }"),
              "E_ILLEGAL_CONSTRUCTOR:Surface cannot be directly constructed");
    // A URL surface's handle has no page behind its port.
    EXPECT_EQ(text("h.postMessage(1); typeof h.onShow"), "function");
}

TEST_F(SurfaceOpen, LabelsGoToThePeerAndKeyedPagesToTheRegistry) {
    auto page_object = eval("globalThis.pageObj = {}; pageObj");
    auto handles = make_linked_surface_handles(context_, app_, "surface-l", page_object);
    ASSERT_TRUE(handles);
    ASSERT_TRUE(context_.set_global("h", handles->opener));
    // The arguments after the handle are kind, realized placement, scope and key, in that order.
    ASSERT_TRUE(label_surface_handle(context_, handles->opener, "page", "float", "app", "k1"));
    EXPECT_EQ(text("[h.kind, h.realized, h.scope, h.key, __ovSurfaces.k1 === h].join()"), "page,float,app,k1,true");
    // The page's handle gets kind, placement and key from the label, but not the scope, which
    // prints empty between the two commas.
    EXPECT_EQ(text("const p = pageObj.surface; [p.kind, p.realized, p.scope, p.key].join()"), "page,float,,k1");
    auto other = make_linked_surface_handles(context_, app_, "surface-m", std::nullopt);
    ASSERT_TRUE(other);
    ASSERT_TRUE(context_.set_global("d", other->opener));
    // Two differences from the page label above. The kind declared keeps the handle out of
    // __ovSurfaces although it has a key, and an absent placement leaves the property off
    // altogether instead of setting it to undefined.
    ASSERT_TRUE(label_surface_handle(context_, other->opener, "declared", std::nullopt, std::nullopt, "k2"));
    EXPECT_EQ(text("[d.key, 'k2' in __ovSurfaces, 'realized' in d].join()"), "k2,false,false");
}

// ---- close waiters ----------------------------------------------------------------------

TEST(SurfaceCloseWaiters, FollowAReusedIdAndCanBeDropped) {
    std::vector<std::string> heard;
    (void)register_close_waiter("surface-req", [&](std::string reason) { heard.push_back("moved:" + reason); });
    (void)register_close_waiter("surface-used", [&](std::string reason) { heard.push_back("own:" + reason); });
    // The waiters of the first id are appended after those of the second, which is why own is
    // heard before moved. Nothing is left under the first id, so closing it finds nobody and
    // returns false.
    move_surface_close_waiters("surface-req", "surface-used");
    EXPECT_FALSE(notify_surface_closed("surface-req", "user"));
    // Returns true as someone was waiting. The callbacks get the trimmed reason, and they have run
    // when the call returns, so heard can be compared at once.
    EXPECT_TRUE(notify_surface_closed("surface-used", " user "));
    EXPECT_EQ(heard, (std::vector<std::string>{"own:user", "moved:user"}));

    (void)register_close_waiter("surface-dropped", [&](std::string) { heard.push_back("dropped"); });
    // The token names this one waiter, whereas dropping by id clears the waiters of a surface as a
    // group.
    const auto token = register_close_waiter("surface-removed", [&](std::string) { heard.push_back("removed"); });
    drop_surface_close_waiters("surface-dropped");
    remove_close_waiter(token);
    EXPECT_FALSE(notify_surface_closed("surface-dropped", "user"));
    EXPECT_FALSE(notify_surface_closed("surface-removed", "user"));
    // Still the two entries from the moved and own waiters; neither the dropped nor the removed
    // one was called.
    EXPECT_EQ(heard.size(), 2u);
}

// ---- ov.surface.openPage ------------------------------------------------------------------

TEST_F(SurfaceOpen, OpenPageOpensACentredFloatWithLinkedHandles) {
    // No placement is given, so this also covers the default, a float.
    ASSERT_EQ(settle_serving("ov.surface.openPage('detail', {key: 'd1', query: {b: 1, a: null}})"), "ok");
    // The last entry checks the key registry. When d1 maps to this very handle, the conditional
    // yields a string the pattern accepts, otherwise an empty one that it refuses. The real
    // surface id is not visible to script here and is checked on the surface entry.
    EXPECT_EQ(text("[result.kind, result.realized, result.key, result.alive, result.visible, "
                   "/^surface-[0-9a-f]{32}$/.test(result.__proto__ && globalThis.__ovSurfaces.d1 === result ? "
                   "'surface-' + '0'.repeat(32) : '')].join()"),
              "page,float,d1,true,true,true");
    const auto entries = ovapp::list_surface_entries(*app_);
    ASSERT_EQ(entries.size(), 1u);
    const auto& entry = entries.front();
    EXPECT_TRUE(entry.surface_id.starts_with("surface-"));
    // The prefix "surface-" has 8 characters and the part after it 32, which makes 40.
    EXPECT_EQ(entry.surface_id.size(), 8u + 32u);
    EXPECT_EQ(entry.kind, "overlay");
    EXPECT_EQ(entry.role, std::optional<std::string>("float"));
    // The entry holds the configured path of the page, not the name detail that the script passed.
    EXPECT_EQ(entry.target, "pages/detail");

    // The opener's message reaches the page object's handle at once, as the same object.
    EXPECT_EQ(text("const got = []; pages[0].surface.onMessage((m) => got.push(m)); const m = {}; "
                   "result.postMessage(m); String(got.length === 1 && got[0] === m)"),
              "true");
    // Two listeners, one on each side of the pair, write into one array, so the order in which the
    // sides are told is checked too.
    eval("globalThis.closed = []; result.onClose((e) => closed.push('opener:' + e.reason)); "
         "pages[0].surface.onClose((e) => closed.push('page:' + e.reason));");
    // Plays the surface layer reporting a failed surface; no script asked for this close.
    EXPECT_TRUE(notify_surface_closed(entry.surface_id, "surface_failed"));
    ASSERT_TRUE(run_until("closed.length === 2"));
    EXPECT_EQ(text("closed.join()"), "opener:failed,page:failed");
}

// Keeps what the surface layer asks the window to present.
class RecordingSurfaceHost : public ovapp::test::AcceptingSurfaceHost {
public:
    // Returns success after recording, so the open goes on to its end as with a host that shows
    // the surface.
    std::expected<void, platform::PlatformError> present_app_surface(const ovapp::SurfacePresentation& request) override {
        std::lock_guard lock(mutex);
        presented.push_back(request);
        return {};
    }
    // Guards presented; the test takes it as well before searching the list.
    std::mutex mutex;
    std::vector<ovapp::SurfacePresentation> presented;
};

// Follows the options through to two places: the placement, size and interaction to the window
// host, and the query to the page instance.
TEST_F(SurfaceOpen, OpenPageHandsItsShapingOptionsToTheSurfaceLayer) {
    // Shared with the surface layer. The test keeps its own reference so that it can read the
    // recorded requests after the open.
    auto host = std::make_shared<RecordingSurfaceHost>();
    ovapp::install_surface_host(host);
    ASSERT_EQ(settle_serving("ov.surface.openPage('detail', {position: ' Top ', size: {width: 320, height: ' 25 %'}, "
                             "interaction: {closeButton: true, modal: true}, query: {b: 1, a: null, c: 'x'}})"),
              "ok");
    const auto entries = ovapp::list_surface_entries(*app_);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_TRUE(entries.front().page_instance_id);
    {
        std::lock_guard lock(host->mutex);
        // Looked up by the id of the listed entry, so the request that is checked belongs to the
        // surface that was opened.
        const auto found = std::ranges::find(host->presented, entries.front().surface_id,
                                             &ovapp::SurfacePresentation::surface_id);
        ASSERT_NE(found, host->presented.end());
        EXPECT_EQ(found->position, 4u) << "top";
        // A size travels in two arrays. geometry[2] and geometry[3] hold width and height as
        // lengths, fraction[0] and fraction[1] hold them as shares, and NaN marks the form that
        // was not used. Here width 320 is a length and height ' 25 %' is the share 0.25.
        EXPECT_EQ(found->geometry[2], 320.0);
        EXPECT_TRUE(std::isnan(found->geometry[3])) << "a percentage is no length";
        EXPECT_TRUE(std::isnan(found->fraction[0]));
        EXPECT_EQ(found->fraction[1], 0.25);
        EXPECT_TRUE(found->close_button);
        EXPECT_TRUE(found->modal);
        EXPECT_EQ(found->dismiss, 0u) << "a float is dismissed by tapping outside unless told otherwise";
    }
    const auto page = ovapp::find_page_instance(*app_, *entries.front().page_instance_id);
    ASSERT_TRUE(page);
    // The query belongs to the page's mutable state, so it is read under the page's own lock.
    std::lock_guard lock(page->state_mutex);
    // Values arrive as strings: the number 1 becomes "1", and the null member is left out.
    EXPECT_EQ(page->state.query, nlohmann::json({{"b", "1"}, {"c", "x"}}));
}

// The surface exists by the time the call fails, so the open has to take it down again: the entry
// is gone afterwards and the close is reported once, with the reason failed.
TEST_F(SurfaceOpen, AFailureAfterTheOpenClosesTheSurfaceAsFailed) {
    std::vector<std::string> closes;  // written on the blocking pool, read after the call settled
    std::mutex mutex;
    ovapp::install_surface_closed_notifier([&](const std::string& id, const std::string& reason) {
        std::lock_guard lock(mutex);
        // The rest of the id differs from run to run, so the first 8 characters, "surface-", are
        // kept for the comparison.
        closes.push_back(id.substr(0, 8) + ":" + reason);
    });
    // No page service comes for the page: the call fails after the surface opened.
    EXPECT_EQ(settle_serving("ov.surface.openPage('home')", false),
              "err:Error:E_INTERNAL:PageInstance service not found [failed]");
    // The failed open leaves no entry behind that a later list would show.
    EXPECT_TRUE(ovapp::list_surface_entries(*app_).empty());
    std::lock_guard lock(mutex);
    EXPECT_EQ(closes, std::vector<std::string>{"surface-:failed"});
    // The notifier refers to closes and mutex, which are local to this test, so it must not stay
    // installed after them.
    ovapp::install_surface_closed_notifier(nullptr);
}

// Uses the surface core, because openPage has no options kind and dismiss of this form. Tapping
// outside needs an overlay, and the refusal comes from the surface layer, so its variant name
// InvalidParameter appears in the message.
TEST_F(SurfaceOpen, ARefusedOpenNamesTheErrorVariantAndOpensNothing) {
    expose_surface_core();
    EXPECT_EQ(settle_serving("openSurface({page: 'home', kind: 'window', interaction: {dismiss: 'tapOutside'}})"),
              "err:Error:E_INTERNAL:InvalidParameter(\"tapOutside dismissal requires an overlay surface\") [failed]");
    EXPECT_TRUE(ovapp::list_surface_entries(*app_).empty());
}

// Covers a whole life of a page surface through its two handles: hide from the page, show from the
// opener, then a close that reaches both.
TEST_F(SurfaceOpen, HandleCloseClosesTheSurfaceAndTheWatcherEndsBothHandles) {
    ASSERT_EQ(settle_serving("ov.surface.openPage('home')"), "ok");
    // The global h keeps the handle, because the next settled call replaces result.
    eval("globalThis.h = result; globalThis.closed = []; h.onClose((e) => closed.push('opener:' + e.reason)); "
         "pages[0].surface.onClose((e) => closed.push('page:' + e.reason));");
    // Hiding a float and showing it again reaches both handles, with the source of the one used.
    eval("globalThis.seen = []; h.onHide((e) => seen.push('opener hide ' + e.source)); "
         "pages[0].surface.onShow((e) => seen.push('page show ' + e.source));");
    // The source names the side that acted, so the opener hears page here and the page hears
    // opener for the show.
    EXPECT_EQ(settle_serving("pages[0].surface.hide()"), "ok");
    EXPECT_EQ(settle_serving("h.show()"), "ok");
    // A second show succeeds but changes nothing, so the page gets no second event.
    EXPECT_EQ(settle_serving("h.show()"), "ok");
    EXPECT_EQ(text("seen.join()"), "opener hide page,page show opener");

    EXPECT_EQ(settle_serving("h.close()"), "ok");
    // The close call settles on its own schedule; the two listeners are told by the watcher, so
    // the test waits for both before comparing.
    ASSERT_TRUE(run_until("closed.length === 2"));
    EXPECT_EQ(text("closed.join()"), "opener:programmatic,page:programmatic");
    // After the close, show is refused locally with the data code closed.
    EXPECT_EQ(settle_serving("h.show()"), "err:Error:E_SURFACE_CLOSED:surface handle is closed [closed]");
    EXPECT_TRUE(ovapp::list_surface_entries(*app_).empty());
}

// Takes close from the prototype, past the handle's own method of that name, and calls it on the
// handle. This way has to close the surface too, and the watcher still ends the handle.
TEST_F(SurfaceOpen, TheClassCloseAsksTheCallingAppsSurfaceLayer) {
    ASSERT_EQ(settle_serving("ov.surface.openPage('home')"), "ok");
    // h carries a close of its own that hides the class member, so the member is fetched from the
    // prototype.
    eval("globalThis.h = result; globalThis.closed = []; h.onClose((e) => closed.push(e.reason)); "
         "globalThis.classClose = Object.getPrototypeOf(h).close;");
    EXPECT_EQ(settle_serving("classClose.call(h)"), "ok");
    ASSERT_TRUE(run_until("closed.length === 1"));
    EXPECT_EQ(text("closed.join()"), "programmatic");
    EXPECT_TRUE(ovapp::list_surface_entries(*app_).empty());
    // A closed handle asks again; the layer no longer knows the surface and says so by nothing.
    EXPECT_EQ(settle_serving("classClose.call(h)"), "ok");
}

// Two opens of one URL give two handles on a single surface. The second handle waits under the id
// it asked for, which the surface layer did not use, so its waiter has to be moved to the id that
// was used.
TEST_F(SurfaceOpen, AReusedSurfaceTakesTheCloseWaitersOfTheRequestedId) {
    expose_surface_core();
    // Goes through the core, since it takes kind and role directly.
    const std::string aside = "openSurface({url: 'https://a.example.com/x', kind: 'overlay', role: 'aside'})";
    ASSERT_EQ(settle_serving(aside), "ok");
    eval("globalThis.first = result;");
    // The same URL again: the surface layer answers with the surface that shows it.
    ASSERT_EQ(settle_serving(aside), "ok");
    // Listeners are added after both opens, so the order first, second in ends comes from the
    // waiters and not from the time of subscription.
    eval("globalThis.second = result; globalThis.ends = []; first.onClose((e) => ends.push('first ' + e.reason)); "
         "second.onClose((e) => ends.push('second ' + e.reason));");
    const auto entries = ovapp::list_surface_entries(*app_);
    // One entry for two opens proves that the surface was reused.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().content, "url");
    EXPECT_EQ(text("String(first !== second && second.alive)"), "true");
    // Closing the used id has to end both handles. If the second waiter had stayed under its
    // requested id, ends would stop at one entry and the wait would fail.
    EXPECT_TRUE(notify_surface_closed(entries.front().surface_id, "user"));
    ASSERT_TRUE(run_until("ends.length === 2"));
    EXPECT_EQ(text("ends.join()"), "first user,second user");
}

}  // namespace
}  // namespace orvane::logic::surface

namespace orvane::logic::surface {
namespace {

// ---- records of other surfaces, and URL surfaces --------------------------------------

class SurfaceQueries : public SurfaceOpen {
protected:
    void SetUp() override {
        SurfaceOpen::SetUp();
        // The bodies, past the Control app's route check.
        ASSERT_TRUE(context_.set_global("getApp", context_.new_function("getApp", 1, shell_get_app)));
        // The second parameter is the key of a declared instance and may be left out.
        ASSERT_TRUE(context_.set_global("getDeclared", context_.new_function("getDeclared", 2, shell_get_declared)));
    }
    // `target` shown as an aside of the caller's window.
    void present_aside(ovapp::OvApp& target) {
        // Two records have to agree for the app to count as presented: the placement in the
        // caller's window, and the target's own state with its role, the presented flag and the
        // surface id. The surface id is the app id, which is why closes are later reported under
        // the app id.
        ovapp::place_ovapp_aside(*app_, target.app_id(), "right");
        auto state = target.lock_instance_state();
        state->role_lock = ovapp::SurfaceRole::Aside;
        state->surface_presented = true;
        state->options.surface_id = target.app_id();
    }
};

// The record returned for an app is kept as long as its surface lives, so script may compare it by
// identity. It ends with the surface, not with the app process state.
TEST_F(SurfaceQueries, GetAppAnswersTheSameRecordWhileTheTargetIsPresented) {
    // The public entry refuses by caller before it looks at the argument, so a number gets the
    // permission error here and the type error in the body called next.
    EXPECT_EQ(text("try { ov.shell.getApp(3); 'no' } catch (e) { e.code + ':' + e.data.detail }"),
              "E_PERMISSION_DENIED:ov.shell.getApp is only available in the Control app");
    EXPECT_EQ(text("try { getApp(3); 'no' } catch (e) { e.code + ':' + e.message }"),
              "E_INVALID_ARG:ov.shell.getApp appId must be a string");
    // An app that does not run is no error; the answer is undefined.
    EXPECT_EQ(text("String(getApp(' app.not.running '))"), "undefined");
    auto target = start_app("app.surface.target");
    ASSERT_TRUE(target);
    target->set_session_state(ovapp::SessionState::Opened);
    EXPECT_EQ(text("String(getApp('app.surface.target'))"), "undefined") << "running without a placement";

    present_aside(*target);
    // The spaces around the id are trimmed, and asking again without them gives the same record.
    EXPECT_EQ(text("const r = getApp(' app.surface.target '); globalThis.r = r; "
                   "[r.kind, r.realized, r.alive, r === getApp('app.surface.target')].join()"),
              "app,aside,true,true");
    // Its surface closing ends it; the next question makes a new record.
    eval("globalThis.ends = []; r.onClose((e) => ends.push(e.reason));");
    // The app keeps running and stays marked as presented; what ends the record is the close
    // reported for the surface id.
    EXPECT_TRUE(notify_surface_closed("app.surface.target", "user"));
    ASSERT_TRUE(run_until("ends.length === 1"));
    // The target is still presented, so the next question is answered, but with a fresh record,
    // because the old one is no longer alive.
    EXPECT_EQ(text("[ends[0], r.alive, getApp('app.surface.target') !== r].join()"), "user,false,true");
    (void)notify_surface_closed("app.surface.target", "user");
}

// Closing through the record ends it directly and also closes the surface the record watches. The
// second piece of news must not produce a second event.
TEST_F(SurfaceQueries, AnAppRecordsOwnCloseEndsItOnce) {
    auto target = start_app("app.surface.target");
    ASSERT_TRUE(target);
    target->set_session_state(ovapp::SessionState::Opened);
    present_aside(*target);
    eval("globalThis.r = getApp('app.surface.target'); globalThis.ends = []; r.onClose((e) => ends.push(e.reason));");
    EXPECT_EQ(settle_serving("r.close()"), "ok");
    // What the close told the record's own watcher is delivered by now.
    (void)runtime_->poll();
    // A single entry in ends: the watcher's delivery found the record already ended.
    EXPECT_EQ(text("[ends.join(), r.alive].join()"), "programmatic,false");
}

// Wrong types are thrown at once. A well-formed id that names nothing gives undefined.
TEST_F(SurfaceQueries, GetDeclaredChecksItsArgumentsAndAnswersNothingForUnknownIds) {
    EXPECT_EQ(text("try { getDeclared(1); 'no' } catch (e) { e.code + ':' + e.message }"),
              "E_INVALID_ARG:ov.shell.getDeclared id must be a string");
    EXPECT_EQ(text("try { getDeclared('d', 2); 'no' } catch (e) { e.code + ':' + e.message }"),
              "E_INVALID_ARG:ov.shell.getDeclared key must be a string");
    // A key that is blank after trimming is an error, unlike a key of null, which counts as no
    // key, and unlike a blank id, which gives undefined.
    EXPECT_EQ(text("try { getDeclared('d', ' '); 'no' } catch (e) { e.code + ':' + e.message }"),
              "E_INVALID_ARG:key must be 1 to 128 UTF-8 bytes");
    EXPECT_EQ(text("[getDeclared('nope'), getDeclared('nope', null), getDeclared(' ')].map(String).join()"),
              "undefined,undefined,undefined");
}

// Places three declared surfaces straight into the graph to get one of each rule: a root main that
// cannot be closed, another main that cannot be hidden, and an aside that can do both.
TEST_F(SurfaceQueries, DeclaredRecordsShowHideAndCloseUnderTheRecordRules) {
    const auto state = ovapp::primary_surface_state(*app_);
    using Role = ovapp::SurfaceNodeRole;
    {
        std::lock_guard lock(state->graph_mutex);
        // Surface id, declared name and role. The script asks by the declared name, such as panel,
        // while graph and errors use the surface id, such as surface-panel.
        for (const auto& [id, declaration, role] : {std::tuple{"surface-root", "root", Role::Main},
                                                    std::tuple{"surface-board", "board", Role::Main},
                                                    std::tuple{"surface-panel", "panel", Role::Aside}}) {
            ovapp::SurfaceNode node;
            node.id = id;
            node.role = role;
            node.content = ovapp::SurfaceContent::declared(declaration);
            (void)ovapp::place_window_surface(state->graph, node);
        }
        // Makes surface-root the stable root; surface-board has the same role but stays closable
        // because it is not named here.
        state->graph.root_main = "surface-root";
    }
    eval("globalThis.d = getDeclared('panel'); globalThis.m = getDeclared('board'); globalThis.r = getDeclared('root'); "
         "globalThis.ev = []; d.onHide((e) => ev.push('hide ' + e.source)); d.onClose((e) => ev.push('close ' + e.reason));");
    // visible is true from the start, taken from the node that was placed and not hidden.
    EXPECT_EQ(text("[d.kind, d.realized, d.visible, d === getDeclared('panel')].join()"), "declared,aside,true,true");
    EXPECT_EQ(settle_serving("m.hide()"),
              "err:Error:E_SURFACE_ROLE_LOCKED:a main surface cannot be hidden; close it instead [role_locked]");
    EXPECT_EQ(settle_serving("r.close()"),
              "err:Error:E_SURFACE_ROLE_LOCKED:the stable root main surface cannot be closed [role_locked]");
    // The hide comes before the close, so ev also shows that closing a hidden surface adds a close
    // event and no second hide.
    EXPECT_EQ(settle_serving("d.hide()"), "ok");
    EXPECT_EQ(settle_serving("d.close()"), "ok");
    // The close watcher's delivery was queued before the call settled; the record still ends once.
    (void)runtime_->poll();
    EXPECT_EQ(text("[ev.join(), d.alive, d.visible].join('|')"), "hide opener,close programmatic|false|false");
    // Closing again succeeds without an event, while show on the ended record is refused.
    EXPECT_EQ(settle_serving("d.close()"), "ok");
    EXPECT_EQ(settle_serving("d.show()"), "err:Error:E_SURFACE_CLOSED:surface handle is closed [closed]");
    // The close took the surface out, so asking for the declared name finds nothing.
    EXPECT_EQ(text("String(getDeclared('panel'))"), "undefined");
    // A live record whose surface left the graph.
    {
        std::lock_guard lock(state->graph_mutex);
        // Removes the node without reporting a close. The record m therefore still believes it is
        // alive, and its close goes on to the surface layer, which does not know the id.
        std::erase_if(state->graph.nodes, [](const ovapp::SurfaceNode& node) { return node.id == "surface-board"; });
    }
    EXPECT_EQ(settle_serving("m.close()"), "err:Error:E_INVALID_ARG:unknown surface: surface-board [invalid_arg]");
}

// Follows one record through reports from the host and calls of its own, and checks that a report
// which repeats the known state is swallowed.
TEST_F(SurfaceQueries, RecordsFollowTheVisibilityReportedForTheirSurface) {
    const auto state = ovapp::primary_surface_state(*app_);
    {
        std::lock_guard lock(state->graph_mutex);
        ovapp::SurfaceNode node;
        node.id = "surface-side";
        node.role = ovapp::SurfaceNodeRole::Aside;
        node.content = ovapp::SurfaceContent::declared("side");
        (void)ovapp::place_window_surface(state->graph, node);
    }
    // The method name is built from the event: show gives onShow. Show and hide carry a source and
    // close carries a reason, so the entry takes whichever is present.
    eval("globalThis.d = getDeclared('side'); globalThis.ev = []; "
         "for (const e of ['show', 'hide', 'close']) d['on' + e[0].toUpperCase() + e.slice(1)]((p) => ev.push(e + ' ' + (p.source || p.reason)));");
    // A report from the host is passed on with the source shell. The second, equal one is no
    // change and adds nothing.
    report_surface_visibility("surface-side", false);
    report_surface_visibility("surface-side", false);
    ASSERT_TRUE(run_until("d.visible === false"));
    EXPECT_EQ(settle_serving("d.show()"), "ok");
    // The record's own show told its watcher already: the host's report of it passes nothing on.
    report_surface_visibility("surface-side", true);
    // The host's show report before this is equal to what the record's own show had set, so the
    // next entry after show is this close.
    EXPECT_TRUE(notify_surface_closed("surface-side", "user"));
    ASSERT_TRUE(run_until("d.alive === false"));
    // Sent after the record has ended. It must leave no entry, which the poll makes visible before
    // the comparison.
    report_surface_visibility("surface-side", false);
    (void)runtime_->poll();
    EXPECT_EQ(text("ev.join()"), "hide shell,show opener,close user");
}

// The refusals come from the option and URL checks, before a URL handler is asked. A plain https
// URL without placement goes to the handler as a tab.
TEST_F(SurfaceQueries, OpenUrlChecksItsOptionsAndHandsTabsToTheBrowser) {
    std::vector<ovapp::OpenUrlRequest> handed;
    // Returns true without naming a tab, which makes the resulting handle one of the group and not
    // of a single tab.
    ovapp::install_url_handler([&](const ovapp::OpenUrlRequest& request) {
        handed.push_back(request);
        return true;
    });
    // The scheme orvane is matched without regard to case, and downloads is pointed to its own
    // call while other names are refused. Both as and edge are compared as written: ' Left' is
    // refused and quoted with its space.
    const OptionCase cases[] = {
        {"'https://a.example.com', {path: 'x'}",
         "err:Error:E_INVALID_ARG:path is not supported; pass the configured page name in page [invalid_arg]"},
        {"'https://a.example.com', {appId: 'x'}",
         "err:Error:E_INVALID_ARG:composing another ovapp is a shell operation; use ov.shell.openApp [invalid_arg]"},
        {"'https://a.example.com', {url: 'x'}",
         "err:Error:E_INVALID_ARG:ov.surface.openUrl has no option 'url'; it accepts 'as', 'edge', 'size', 'key' "
         "[invalid_arg]"},
        {"'https://a.example.com', {as: ['window', 'tab']}",
         "err:Error:E_INVALID_ARG:as must be one of 'tab' | 'aside'; got window [invalid_arg]"},
        {"' orvane://downloads '", "err:Error:E_INVALID_ARG:orvane://downloads is reserved; use "
                                   "ov.shell.openBuiltin('downloads') [invalid_arg]"},
        {"'ORVANE://settings'", "err:Error:E_INVALID_ARG:only orvane://downloads is a public built-in URL [invalid_arg]"},
        {"'http://a.example.com'", "err:Error:E_INVALID_ARG:url must use https or an authorized file URL [invalid_arg]"},
        {"'https://a.example.com', {as: 'aside', edge: ' Left'}",
         "err:Error:E_INVALID_ARG:edge must be left, right, top, or bottom; got  Left [invalid_arg]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(settle_serving(std::string("ov.surface.openUrl(") + c.options + ")"), c.expected);
    }
    // No refused call may have reached the handler, so a check that is moved behind the hand-over
    // fails here.
    EXPECT_TRUE(handed.empty());
    ASSERT_EQ(settle_serving("ov.surface.openUrl(' https://a.example.com/x ', {key: 't1'})"), "ok");
    ASSERT_EQ(handed.size(), 1u);
    // The URL reaches the handler trimmed.
    EXPECT_EQ(handed[0].url, "https://a.example.com/x");
    EXPECT_EQ(handed[0].target, 2);
    // The scope is group because the handler gave no tab id; with an id, as in the tab tests
    // further on, it is tab.
    EXPECT_EQ(text("[result.kind, result.realized, result.scope, result.key, result.alive].join()"),
              "tab,tab,group,t1,true");
    // The handler writes into handed, a local of this test, so it has to be removed before that
    // goes.
    ovapp::install_url_handler(nullptr);
}


// A URL handler that opens tab "tab-7" for https URLs and takes nothing else,
// with a close hook that says yes, and a launcher that records what would
// reach the system opener.
class UrlTabs : public SurfaceQueries {
protected:
    void SetUp() override {
        SurfaceQueries::SetUp();
        // Records the last argument of the command, which is the URL, and starts nothing. An empty
        // list therefore proves that the system opener was not reached.
        ostrel::pal::set_process_launcher([this](const std::vector<std::string>& argv) -> std::expected<void, ostrel::pal::OpenExternalError> {
            std::lock_guard lock(mutex_);
            launched_.push_back(argv.back());
            return {};
        });
        // Replaces the handler for the whole fixture; the lambda uses this, so TearDown has to
        // take it out again.
        ovapp::install_url_handler([this](const ovapp::OpenUrlRequest& request) {
            std::lock_guard lock(mutex_);
            handed_.push_back(request);
            // The starting value means not taken, and there are three ways out. A failure text
            // refuses the URL for good, handled with a tab id gives a tab handle, and leaving both
            // alone lets a web URL go on to the system opener.
            ovapp::UrlHandling handling(false);
            if (request.url.starts_with("https://refused.example.com")) handling.failure = "the browser refused it";
            else if (request.url.starts_with("https://tab.example.com")) {
                handling.handled = true;
                handling.tab_id = "tab-7";
            }
            return handling;
        });
        // The hooks are given by position: the first closes a tab and the third activates one. The
        // third is null here, so activate fails as not supported unless a test installs its own
        // hooks.
        ovapp::install_browser_tab_hooks(std::make_shared<const ovapp::BrowserTabHooks>(ovapp::BrowserTabHooks{
            [this](std::string_view tab) {
                std::lock_guard lock(mutex_);
                closed_.emplace_back(tab);
                return close_answer_;
            },
            nullptr, nullptr}));
    }
    void TearDown() override {
        // Hooks, handler and launcher hold this fixture's this pointer, so they are taken out
        // before the base fixture goes down and the object is destroyed.
        ovapp::install_browser_tab_hooks(nullptr);
        ovapp::install_url_handler(nullptr);
        ostrel::pal::set_process_launcher(nullptr);
        SurfaceQueries::TearDown();
    }
    // Returns a copy made under the lock, so the caller can compare it without holding mutex_.
    std::vector<std::string> launched() {
        std::lock_guard lock(mutex_);
        return launched_;
    }
    // What the app's event bus does with the browser's event: each listener of it gets the payload.
    void send_tab_closed(const std::string& payload) {
        // The bus hands out the listeners of all events here, so the loop picks those of the
        // browser's close event by name. The payload is evaluated anew per listener, which gives
        // each its own object.
        const auto listeners = ovapp::appservice::event_bus_registry(context_).bus->listeners(std::nullopt);
        for (const auto& listener : listeners) {
            if (listener.event_name != "__orvaneBrowserTabClosed") continue;
            const vesk::Value args[] = {eval("(" + payload + ")")};
            EXPECT_TRUE(listener.callback.call(args));
        }
    }

    // Held by the hooks while they write the three lists below.
    std::mutex mutex_;
    std::vector<std::string> launched_;
    std::vector<ovapp::OpenUrlRequest> handed_;
    std::vector<std::string> closed_;
    // The close hook's reply: true means that the browser closed the tab, false that it did not.
    bool close_answer_ = true;
};

// Here the browser starts the close. The handle has to recognise its tab by id, end once and leave
// the key registry.
TEST_F(UrlTabs, ATabHandleEndsOnceWhenThePersonClosesItsTab) {
    ASSERT_EQ(settle_serving("ov.surface.openUrl('https://tab.example.com/a', {key: 'k'})"), "ok");
    EXPECT_EQ(text("[result.kind, result.realized, result.scope, result.key, result.alive, result.visible, "
                   "__ovSurfaces.k === result].join()"),
              "tab,tab,tab,k,true,true,true");
    // The same function twice is subscribed three times in all, and off comes from the last of
    // them. Calling it removes the three together, so b must not appear in ends.
    eval("globalThis.ends = []; const h = result; globalThis.h = h;"
         "h.onClose((e) => ends.push('a:' + e.reason));"
         "const twice = (e) => ends.push('b:' + e.reason); h.onClose(twice); h.onClose(twice);"
         "const off = h.onClose(twice); off(); off();");
    // A different tab id comes first; if ids were not compared, the handle would already end here.
    send_tab_closed(R"({"id":"tab-other","reason":"user"})");
    send_tab_closed(R"({"id":"tab-7","reason":"user"})");
    send_tab_closed(R"({"id":"tab-7","reason":"user"})");
    // The k entry of the registry is gone with the handle, so the key can be used for a new tab.
    EXPECT_EQ(text("[ends.join(), h.alive, h.visible, 'k' in __ovSurfaces].join('|')"), "a:user|false|false|false")
        << "the other tab's event is ignored, a second one changes nothing, one unsubscribe removes every copy";
    EXPECT_EQ(settle_serving("h.activate()"), "err:Error:E_SURFACE_CLOSED:this tab is closed [closed]");
    EXPECT_EQ(settle_serving("h.close()"), "ok");
    EXPECT_TRUE(closed_.empty()) << "closing a closed handle asks nothing";
    EXPECT_TRUE(launched().empty());
}

// The handle ends after the browser has agreed, not before it is asked. A refusal leaves the
// handle alive and without an event, so the script can try again.
TEST_F(UrlTabs, ClosingTheHandleClosesTheTabAsProgrammaticOnlyWhenTheBrowserAgrees) {
    ASSERT_EQ(settle_serving("ov.surface.openUrl('https://tab.example.com/b')"), "ok");
    eval("globalThis.ends = []; globalThis.h = result; h.onClose((e) => ends.push(e.reason));");
    // Set before the call because the hook reads it when the close asks.
    close_answer_ = false;
    EXPECT_EQ(settle_serving("h.close()"), "err:Error:E_INTERNAL:Not supported: browser tab [failed]");
    EXPECT_EQ(text("[h.alive, ends.length].join()"), "true,0");
    // Fails for another reason than the close: the fixture gives no activation hook.
    EXPECT_EQ(settle_serving("h.activate()"), "err:Error:E_INTERNAL:Not supported: browser tab [failed]");
    close_answer_ = true;
    EXPECT_EQ(settle_serving("h.close()"), "ok");
    EXPECT_EQ(text("[h.alive, ends.join()].join()"), "false,programmatic");
    // The tab was asked for twice, once for the refused close and once for the accepted one.
    EXPECT_EQ(closed_, (std::vector<std::string>{"tab-7", "tab-7"}));
    // The browser also reports a tab that the handle closed. By then the handle has ended, and the
    // reason stays programmatic.
    send_tab_closed(R"({"id":"tab-7","reason":"user"})");
    EXPECT_EQ(text("ends.join()"), "programmatic") << "the browser's own report comes after and changes nothing";
}

// Activation is answered through a callback, and the promise follows it: an empty result resolves,
// an error rejects.
TEST_F(UrlTabs, ActivateSettlesWithTheBrowsersAnswer) {
    std::vector<std::string> asked;
    // Replaces the fixture's hooks altogether, so closing is not supported in this test; TearDown
    // removes these as well.
    ovapp::install_browser_tab_hooks(std::make_shared<const ovapp::BrowserTabHooks>(ovapp::BrowserTabHooks{
        nullptr, nullptr, [&](std::string tab, ovapp::BrowserTabHooks::Activated done) {
            asked.push_back(tab);
            // The first request succeeds and the second fails, which also shows that a failed
            // activation belongs to its own call.
            if (asked.size() == 1) done({});
            else done(std::unexpected(platform::PlatformError::not_supported("browser tab")));
        }}));
    ASSERT_EQ(settle_serving("ov.surface.openUrl('https://tab.example.com/c')"), "ok");
    eval("globalThis.h = result;");
    EXPECT_EQ(settle_serving("h.activate()"), "ok");
    EXPECT_EQ(settle_serving("h.activate()"), "err:Error:E_INTERNAL:Not supported: browser tab [failed]");
    EXPECT_EQ(asked, (std::vector<std::string>{"tab-7", "tab-7"}));
}

// Separates three outcomes of an open: a refusal by the browser is final, a file URL needs an
// in-app tab, and a web URL that nobody took goes to the system opener.
TEST_F(UrlTabs, OnlyWebUrlsNoInAppHandlerTookReachTheSystemOpener) {
    // The file cases lie under the app's own data folder, so they pass the check for authorized
    // file URLs and fail later, for lack of a tab.
    const std::string data = app_->user_data_dir().string();
    // The scheme may be in capitals and the host may be localhost; both file forms end the same
    // way.
    const std::pair<std::string, std::string> cases[] = {
        {"https://refused.example.com/", "err:Error:E_INTERNAL:Platform error: the browser refused it [failed]"},
        {"file://" + data + "/page.html", "err:Error:E_INTERNAL:Not supported: browser tab [failed]"},
        {"FILE://localhost" + data + "/page.html", "err:Error:E_INTERNAL:Not supported: browser tab [failed]"},
    };
    for (const auto& [url, expected] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(settle_serving("ov.surface.openUrl('" + url + "')"), expected);
    }
    EXPECT_TRUE(launched().empty()) << "neither the refused URL nor the file reached the system opener";

    ASSERT_EQ(settle_serving("ov.surface.openUrl('https://a.example.com/x')"), "ok");
    // The system browser gives no tab to control, so the record holds data and has no function
    // among its own keys.
    EXPECT_EQ(text("[result.scope, Object.keys(result).filter((k) => typeof result[k] === 'function').length].join()"),
              "group,0");
    EXPECT_EQ(launched(), std::vector<std::string>{"https://a.example.com/x"});
}

// Calls the public entry first for the caller check, then the body directly for the name and
// capability checks.
TEST_F(UrlTabs, TheDownloadsPageIsTheControlAppsOnlyBuiltin) {
    EXPECT_EQ(text("try { ov.shell.openBuiltin(Symbol()); 'no' } catch (e) { e.code + ':' + e.data.detail }"),
              "E_PERMISSION_DENIED:ov.shell.openBuiltin is only available in the Control app")
        << "the route refusal comes before the argument";
    ASSERT_TRUE(context_.set_global("openBuiltin", context_.new_function("openBuiltin", 1, shell_open_builtin)));
    // The name is matched with its case: Downloads is unknown, while ' downloads ' with spaces is
    // recognised and gets as far as the capability check.
    EXPECT_EQ(settle_serving("openBuiltin('Downloads')"), "err:Error:E_NOT_FOUND:unknown builtin page: Downloads [not_declared]");
    // No host configuration is installed here: the browser capability is off.
    EXPECT_EQ(settle_serving("openBuiltin(' downloads ')"),
              "err:Error:E_NOT_SUPPORTED:built-in browser pages require capabilities.browser [unsupported_placement]");
}


// A guest comes forward only on a banner grant; the host is not ready here, so
// an allowed call queues its activation with a waiter that only records.
TEST_F(SurfaceQueries, AGuestComesForwardOnceRightAfterItsBannerWasUsed) {
    // A clock the test moves by hand. grants reads now through the lambda, so adding seconds ages
    // a grant without waiting.
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    platform::BannerActionGrants grants([&] { return now; });
    use_banner_grants_for_front(&grants);
    std::vector<std::uint64_t> waiting;
    // Returning true accepts the waiter. The sequence numbers are counted to see how many calls
    // got through.
    service::set_activation_waiter_starter([&](std::uint64_t sequence) {
        waiting.push_back(sequence);
        return true;
    });
    const std::string refused =
        "err:Error:E_PERMISSION_DENIED:ov.surface.bringToFront: a guest ovapp may come forward only right after the "
        "person picks an action on its ov.host.banner";
    // The refusal text lies in e.data.detail, which settle_serving() does not print. The rejection
    // is therefore turned into a new Error whose message joins code and detail.
    const auto bring = [&](const std::string& options) {
        return settle_serving("ov.surface.bringToFront(" + options + ").then(() => 'ok', (e) => { throw new Error("
                              "e.code + ':' + e.data.detail); })");
    };
    EXPECT_EQ(bring(""), refused);
    // A grant belongs to an app id and a session id together, both taken from the calling app.
    grants.record(app_->app_id(), app_->session_id());
    // 9 seconds is still inside the limit. Null page and query count as not given.
    now += std::chrono::seconds(9);
    EXPECT_EQ(bring("{page: null, query: null}"), "ok");
    EXPECT_EQ(waiting.size(), 1u) << "handed to the activation dispatch";
    EXPECT_EQ(bring(""), refused) << "one call per banner action";
    grants.record(app_->app_id(), app_->session_id());
    // At exactly 10 seconds the grant no longer holds, so the limit itself is outside.
    now += std::chrono::seconds(10);
    EXPECT_EQ(bring(""), refused) << "10 s later the grant is gone";

    // No grant is left at this point, so getting the argument error and not the refusal shows that
    // the query is checked first.
    EXPECT_EQ(bring("{query: [1]}"),
              "err:Error:E_INVALID_ARG:ov.surface.bringToFront query must be a plain object");
    EXPECT_TRUE(text("try { ov.surface.bringToFront(null); 'no' } catch (e) { e.name }").starts_with("TypeError"));
    EXPECT_EQ(text("try { ov.surface.bringToFront({query: 3}); 'no' } catch (e) { e.message }"),
              "Failed to convert field 'query': E_TYPE: Not JS Object");
    // grants is a local object and was installed by pointer, so the pointer has to be cleared
    // before the test ends.
    use_banner_grants_for_front(nullptr);
    service::set_activation_waiter_starter(nullptr);
    // Still one: the refused and malformed calls queued nothing.
    EXPECT_EQ(waiting.size(), 1u);
}


// Covers the first answer a watcher gets, which size it is taken from, and that no listener is
// left behind on the event bus.
TEST_F(SurfaceQueries, WatchContextAnswersAtOnceFromTheSizeRecordedForThisInstance) {
    std::optional<ovapp::LayoutSize> recorded;
    // The source reads recorded at the time of the call, so assigning it between two watches
    // changes the next answer.
    ovapp::install_layout_size_source([&](std::string_view) { return recorded; });
    // seen is read in the same script that subscribes, so the entry has to come from a call made
    // inside watchContext. An entry reads as size class, width x height and canDock.
    const auto watch = [&] {
        return text("globalThis.seen = []; globalThis.off = ov.surface.watchContext((c) => seen.push("
                    "`${c.sizeClass} ${c.width}x${c.height} ${c.canDock}`)); seen.join('|')");
    };
    EXPECT_EQ(watch(), "compact 0x0 false") << "nothing recorded and nothing shown";
    // Needed before the next watch, which overwrites the global off and with it the way to remove
    // this listener.
    eval("off()");
    // A size is kept with the session it was measured for. One with another session id is ignored,
    // and the answer is the same as with nothing recorded.
    recorded = ovapp::LayoutSize{app_->session_id() + 1, 800, 500, true};
    EXPECT_EQ(watch(), "compact 0x0 false") << "a size recorded for an earlier instance is not this one's";
    eval("off()");
    recorded = ovapp::LayoutSize{app_->session_id(), 800, 500, true};
    EXPECT_EQ(watch(), "regular 800x500 false");

    // The second call of the same unsubscribe does nothing.
    eval("off(); off();");
    std::size_t kept = 0;
    for (const auto& listener : ovapp::appservice::event_bus_registry(context_).bus->listeners(std::nullopt))
        kept += listener.event_name == "SurfaceContextChange";
    EXPECT_EQ(kept, 0u) << "each watch's unsubscribe took its listener";

    // The error thrown by the listener reaches the caller of watchContext unchanged, because the
    // first call is made synchronously.
    EXPECT_EQ(text("try { ov.surface.watchContext(() => { throw new Error('first'); }); 'no' } catch (e) { e.message }"),
              "first");
    EXPECT_EQ(text("try { ov.surface.watchContext(3); 'no' } catch (e) { e.name }"), "TypeError");
    // Counted again after the throwing listener and the argument that is no function; neither may
    // leave an entry.
    std::size_t left = 0;
    for (const auto& listener : ovapp::appservice::event_bus_registry(context_).bus->listeners(std::nullopt))
        left += listener.event_name == "SurfaceContextChange";
    EXPECT_EQ(left, 0u) << "a listener that throws on its first call is not kept";
    // The source refers to the local recorded, so it is removed here.
    ovapp::install_layout_size_source(nullptr);
}

}  // namespace
}  // namespace orvane::logic::surface

namespace orvane::logic::surface {
namespace {

// Declared surfaces: a terminal panel, a float native declaration and a
// mini-app panel; the window host's native presenter records what it shows.
class DeclaredSurfaces : public SurfaceQueries {
protected:
    void SetUp() override {
        SurfaceQueries::SetUp();
        // Replaces the host's declarations, so an id such as nope is unknown whatever the host
        // declares. The native entries name a native surface and the ovapp entry names an app.
        use_host_surface_declarations(std::vector<HostSurfaceDeclaration>{
            {"terminal", 1, 1, "native", "", "terminal"},
            {"scratch", 2, 4, "native", "", "scratch"},
            {"notes", 1, 0, "ovapp", "app.notes", ""}});
        install_native_surface_presenter([this](const NativeSurfaceRequest& request) {
            std::lock_guard lock(mutex_);
            // Written before the refusal is decided, so presented_ lists the requests made of the
            // host, including the refused ones.
            presented_.push_back(request.surface_id + "|" + request.title);
            if (refuse_) return std::expected<void, platform::PlatformError>(std::unexpected(
                platform::PlatformError::asset_not_found("unsupported managed native surface: " + request.native_name)));
            return std::expected<void, platform::PlatformError>();
        });
        ASSERT_TRUE(context_.set_global("openDeclared",
                                        context_.new_function("openDeclared", 2, shell_open_declared_call)));
        // Two entries to one feature: the shell's takes key, as and edge, and the plain one
        // refuses options.
        ASSERT_TRUE(context_.set_global("plainOpenDeclared",
                                        context_.new_function("plainOpenDeclared", 2, surface_open_declared_call)));
        // The caller's own main holds the window, so that asides stay asides.
        ovapp::register_primary_surface(*app_);
    }
    std::vector<std::string> presented() {
        std::lock_guard lock(mutex_);
        return presented_;
    }
    // The window's terminal instances: key to surface id.
    std::map<std::string, std::string> terminal_instances() {
        const auto state = ovapp::primary_surface_state(*app_);
        std::lock_guard lock(state->graph_mutex);
        std::map<std::string, std::string> out;
        // Instances without a key are skipped, so the declaration opened as itself does not appear
        // in this map.
        for (const auto& node : state->graph.nodes)
            if (const auto declared = orvane::surface::declared_surface_of(node.content);
                declared && declared->name == "terminal" && declared->key)
                out[*declared->key] = node.id;
        return out;
    }
    // Looks for the node by its surface id, hidden or not.
    bool window_holds(std::string_view id) {
        const auto state = ovapp::primary_surface_state(*app_);
        std::lock_guard lock(state->graph_mutex);
        return ovapp::find_surface_node(state->graph, id) != nullptr;
    }
    std::mutex mutex_;
    std::vector<std::string> presented_;
    // True makes the presenter refuse from then on.
    bool refuse_ = false;
};

// A key names one instance of a declaration. Opening it again gives the same record and the same
// surface, also when two opens of a new key overlap.
TEST_F(DeclaredSurfaces, AKeyedNativeInstanceIsMadeOncePerKey) {
    ASSERT_EQ(settle_serving("openDeclared('terminal', {key: 'a'})"), "ok");
    EXPECT_EQ(text("[result.kind, result.key, result.alive, result.realized].join()"), "declared,a,true,aside");
    eval("globalThis.firstRecord = result;");
    auto made = terminal_instances();
    ASSERT_EQ(made.size(), 1u);
    const std::string first = made["a"];
    // rfind with position 0 tests for the prefix. A keyed instance gets an id of its own beginning
    // with native:terminal:, whereas the declaration itself uses the id terminal.
    EXPECT_EQ(first.rfind("native:terminal:", 0), 0u) << first;
    // The same key, even with spaces around it, finds the same instance.
    ASSERT_EQ(settle_serving("openDeclared('terminal', {key: ' a '})"), "ok");
    EXPECT_EQ(text("String(result === firstRecord)"), "true");
    // Comparing the whole map shows that neither a second entry nor a new surface id came up.
    EXPECT_EQ(terminal_instances(), made);

    ASSERT_EQ(settle_serving("openDeclared('terminal', {key: 'b'})"), "ok");
    EXPECT_EQ(text("[result === firstRecord, result.key, getDeclared('terminal', 'b') === result].join()"),
              "false,b,true");
    made = terminal_instances();
    ASSERT_EQ(made.size(), 2u);
    // Opening b must leave the surface of a as it was.
    EXPECT_EQ(made["a"], first);
    EXPECT_EQ(made["b"].rfind("native:terminal:", 0), 0u);
    EXPECT_NE(made["b"], first);

    // Two opens of a new key at once still make one instance.
    eval("globalThis.both = []; Promise.all([openDeclared('terminal', {key: 'c'}), "
         "openDeclared('terminal', {key: 'c'})]).then((r) => { both = r; });");
    // Both calls are started before the worker runs on, so the second one meets the first while it
    // is unfinished.
    ASSERT_TRUE(run_until("both.length === 2"));
    EXPECT_EQ(text("String(both[0] === both[1])"), "true");
    // The keys a, b and c, with one surface for the doubled c.
    EXPECT_EQ(terminal_instances().size(), 3u);

    const auto shown = presented();
    ASSERT_FALSE(shown.empty());
    // The host is given the instance's surface id together with the title Terminal, for the
    // declared id terminal.
    EXPECT_EQ(shown.front(), first + "|Terminal");
}

// Lists the refusals in the rough order of the checks: argument types, option names, option
// values, then what the declaration itself allows.
TEST_F(DeclaredSurfaces, RequestsAreCheckedBeforeAnythingIsShown) {
    // One byte above the limit of 128.
    const std::string too_long(129, 'k');
    // Strings instead of character pointers, because the call with the long key is put together at
    // run time.
    struct Case {
        std::string call;
        std::string outcome;
    } cases[] = {
        {"openDeclared(3)", "err:Error:E_INVALID_ARG:ov.shell.openDeclared id must be a string [invalid_arg]"},
        {"openDeclared('terminal', 4)",
         "err:Error:E_INVALID_ARG:ov.shell.openDeclared options must be an object [invalid_arg]"},
        {"openDeclared('terminal', {page: 'x'})",
         "err:Error:E_INVALID_ARG:ov.shell.openDeclared has no option 'page'; it accepts 'key', 'as', 'edge' "
         "[invalid_arg]"},
        {"openDeclared('terminal', {key: '" + too_long + "'})",
         "err:Error:E_INVALID_ARG:key must be 1 to 128 UTF-8 bytes [invalid_arg]"},
        {"openDeclared('terminal', {as: ' aside'})",
         "err:Error:E_INVALID_ARG:as must be main, aside, or float; got  aside [invalid_arg]"},
        {"openDeclared('terminal', {edge: 'middle'})",
         "err:Error:E_INVALID_ARG:edge must be left, right, top, or bottom; got middle [invalid_arg]"},
        {"openDeclared('terminal', {as: 'main', edge: 'left'})",
         "err:Error:E_INVALID_ARG:edge is only valid for an aside surface [invalid_arg]"},
        {"openDeclared('  ')", "err:Error:E_INVALID_ARG:surface must be non-empty [invalid_arg]"},
        {"openDeclared('scratch', {key: 'a'})",
         "err:Error:E_NOT_SUPPORTED:native float surfaces do not support instances [unsupported_placement]"},
        {"openDeclared('notes', {key: 'a'})",
         "err:Error:E_CAPABILITY_MISSING:key is supported only for declared native surfaces [capability_missing]"},
        {"openDeclared('nope', {key: 'a'})",
         "err:Error:E_NOT_FOUND:unknown declared native surface: nope [not_declared]"},
        {"plainOpenDeclared('terminal', {key: 'a'})",
         "err:Error:E_INVALID_ARG:ov.surface.openDeclared takes no options; use ov.shell.openDeclared to set key, "
         "as, or edge [invalid_arg]"},
        {"plainOpenDeclared('terminal', {zzz: 1})",
         "err:Error:E_INVALID_ARG:ov.surface.openDeclared takes no options; use ov.shell.openDeclared to set key, "
         "as, or edge [invalid_arg]"},
    };
    for (const auto& c : cases) EXPECT_EQ(settle_serving(c.call), c.outcome) << c.call;
    // Null for the options is thrown at once as a TypeError, so it is caught in script and not
    // through a promise.
    EXPECT_EQ(text("try { plainOpenDeclared('terminal', null); 'no' } catch (e) { e.name }"), "TypeError");
    // The host was not asked to show anything in the whole table, so the checks come before the
    // presenter.
    EXPECT_TRUE(presented().empty());
}

// Without a key the declaration is opened as itself, under its plain id. Then the two ways in
// which the host can fail are told apart: a presenter that refuses and none at all.
TEST_F(DeclaredSurfaces, TheDeclarationItselfOpensAsDeclaredAndAPresenterRefusalIsNotDeclared) {
    // Edge with spaces around it is accepted; the plain variant with an empty object opens as declared.
    ASSERT_EQ(settle_serving("openDeclared('terminal', {edge: ' left '})"), "ok");
    EXPECT_EQ(text("[result.kind, result.realized].join()"), "declared,aside");
    EXPECT_TRUE(window_holds("terminal"));
    eval("globalThis.declaredRecord = result;");
    ASSERT_EQ(settle_serving("plainOpenDeclared('terminal', {})"), "ok");
    EXPECT_EQ(text("[result === declaredRecord, result.kind, String(result.key)].join()"), "true,declared,undefined");
    // Opening a declaration that is already shown asks the host again under the same id, and the
    // record stays the same.
    EXPECT_EQ(presented(), (std::vector<std::string>{"terminal|Terminal", "terminal|Terminal"}));
    refuse_ = true;
    EXPECT_EQ(settle_serving("openDeclared('terminal', {key: 'z'})"),
              "err:Error:E_NOT_FOUND:unsupported managed native surface: terminal [not_declared]");
    // With no presenter the error is about the host's support, not about the name, and the data
    // code changes with it.
    install_native_surface_presenter(nullptr);
    EXPECT_EQ(settle_serving("openDeclared('terminal', {key: 'z'})"),
              "err:Error:E_NOT_SUPPORTED:managed native surfaces are not supported on this Linux host "
              "[unsupported_placement]");
}

}  // namespace
}  // namespace orvane::logic::surface

namespace orvane::logic::surface {
namespace {

// Exposes the app open body as the global openApp, so its own checks are reached without the
// Control app's route check. SurfaceQueries supplies getApp and present_aside for the comparisons.
class OpenApps : public SurfaceQueries {
protected:
    void SetUp() override {
        SurfaceQueries::SetUp();
        ASSERT_TRUE(context_.set_global("openApp", context_.new_function("openApp", 2, shell_open_app_call)));
    }
};

// The target a.b is not running and not installed by this test. Since the errors speak of the
// request, the checks come before the app is looked for or made available.
TEST_F(OpenApps, TheRequestIsCheckedInOrderBeforeAnythingOpens) {
    // Some rules that the table fixes: an edge without as is refused, because the app does not
    // open as an aside by default; float is a known placement but not one for apps; and a channel
    // is trimmed before it is quoted, so ' beta ' is reported as beta.
    const struct {
        const char* call;
        const char* outcome;
    } cases[] = {
        {"openApp(3)", "err:Error:E_INVALID_ARG:ov.shell.openApp appId must be a string [invalid_arg]"},
        {"openApp('a.b', 'x')", "err:Error:E_INVALID_ARG:ov.shell.openApp options must be an object [invalid_arg]"},
        {"openApp('a.b', {appId: 'c'})",
         "err:Error:E_INVALID_ARG:ov.shell.openApp has no option 'appId'; it accepts 'as', 'edge', 'page', 'query', "
         "'channel', 'targetVersion' [invalid_arg]"},
        {"openApp('a.b', {path: 'p'})",
         "err:Error:E_INVALID_ARG:path is not supported; pass the configured page name in page [invalid_arg]"},
        {"openApp('  ')", "err:Error:E_INVALID_ARG:appId must be non-empty [invalid_arg]"},
        {"openApp('a.b', {edge: 'middle'})",
         "err:Error:E_INVALID_ARG:edge must be left, right, top, or bottom; got middle [invalid_arg]"},
        {"openApp('a.b', {as: 'float'})",
         "err:Error:E_INVALID_ARG:an app surface supports as: 'main' | 'aside'; got float [invalid_arg]"},
        {"openApp('a.b', {edge: 'left'})",
         "err:Error:E_INVALID_ARG:edge is only valid when the app opens as an aside [invalid_arg]"},
        {"openApp('a.b', {query: 2})", "err:Error:E_INVALID_ARG:query must be an object [invalid_arg]"},
        {"openApp('a.b', {page: 1})", "err:Error:E_INVALID_ARG:page must be a string [invalid_arg]"},
        {"openApp('a.b', {channel: ' beta '})", "err:Error:E_INVALID_ARG:invalid channel: beta [invalid_arg]"},
    };
    for (const auto& c : cases) EXPECT_EQ(settle_serving(c.call), c.outcome) << c.call;
}

// No mover is installed in this fixture. The target is live as an aside, and a request for main
// must fail without touching it.
TEST_F(OpenApps, ALiveAppIsNotMovedBetweenMainAndAside) {
    auto target = start_app("app.surface.target");
    ASSERT_TRUE(target);
    target->set_session_state(ovapp::SessionState::Opened);
    present_aside(*target);
    // With another channel the conflict is reported first, before the question whether the host
    // could move the app.
    EXPECT_EQ(settle_serving("openApp(' app.surface.target ', {as: 'main', channel: 'draft'})"),
              "err:Error:E_SURFACE_CONFLICT:ovapp 'app.surface.target' is live on another channel; close it before "
              "opening it as main [already_open_other_role]");
    EXPECT_EQ(settle_serving("openApp('app.surface.target', {as: 'main'})"),
              "err:Error:E_NOT_SUPPORTED:this host cannot move a live ovapp between main and aside "
              "[unsupported_placement]");
}

}  // namespace
}  // namespace orvane::logic::surface

namespace orvane::logic::surface {
namespace {

// A mini-app declaration: the window host's presenter of declared surfaces
// and the rounds of the wait for the app's presentation are the test's.
class DeclaredApps : public DeclaredSurfaces {
protected:
    void SetUp() override {
        // The config is installed before the base fixture starts, so the openings in these tests
        // find it.
        app_context::AppConfig config;
        config.product_name = "Test";
        config.product_version = "1.0.0";
        config.home_app_id = "app.surface.opener";
        // Once per process; each test runs in a process of its own.
        (void)app_context::install_app_config(config);
        DeclaredSurfaces::SetUp();
        // An ASSERT that fails in the base SetUp returns from that function alone, so without this
        // check the lines below would run on a half-built fixture.
        if (HasFatalFailure()) return;
        // notes now belongs to the app that the test starts, in place of the app.notes of the base
        // fixture.
        use_host_surface_declarations(std::vector<HostSurfaceDeclaration>{
            {"notes", 1, 0, "ovapp", "app.surface.target", ""}, {"terminal", 1, 1, "native", "", "terminal"}});
        target_ = start_app("app.surface.target");
        ASSERT_TRUE(target_);
        target_->set_session_state(ovapp::SessionState::Opened);
        // Served from its folder, so it counts as installed.
        ovapp::set_app_source_override_value(
            "app.surface.target",
            ovapp::AppSourceOverride::dev_path(dir_.path() / "data" / "orvane" / "ovapps" /
                                               ovapp::derive_fingermark("app.surface.target", false)));
        install_declared_surface_presenter([this](const DeclaredSurfaceRequest& request, SurfaceShown done) {
            // One line per request as id, role and edge, with "-" for an absent value: opening
            // notes as an aside on the left gives notes|aside|left.
            requests_.push_back(request.surface_id + "|" + request.role.value_or("-") + "|" + request.edge.value_or("-"));
            // done({}) reports success whether or not the app was presented here. The open
            // therefore cannot take the presenter's answer as proof and has to wait for the app
            // itself.
            if (present_at_ == 0) present_aside(*target_);
            done({});
        });
        // Takes the place of the real pause between two looks at the app, so the rounds pass
        // without time going by. The pause that would have been made is checked instead.
        use_presentation_round_wait([this](std::chrono::milliseconds pause) -> asio::awaitable<void> {
            EXPECT_EQ(pause, std::chrono::milliseconds(20));
            // Counts from 1, so with present_at_ set to 4 three rounds find nothing and the fourth
            // presents the app.
            if (++rounds_ == present_at_) present_aside(*target_);
            co_return;
        });
    }
    void TearDown() override {
        target_.reset();
        DeclaredSurfaces::TearDown();
    }
    std::shared_ptr<ovapp::OvApp> target_;
    std::vector<std::string> requests_;
    // Number of waiting rounds so far, added up over the opens of a test.
    int rounds_ = 0;
    int present_at_ = 0;  // the round the app is presented in (0: by the presenter; -1: never)
};

// A declaration that belongs to an app is answered with the app's own record once the app is
// presented, the same one that getApp returns.
TEST_F(DeclaredApps, TheAppRecordAnswersOnceTheAppIsPresentedElseTheDeclaredRecord) {
    // Presented in the fourth round: its app record, labelled "app".
    present_at_ = 4;
    ASSERT_EQ(settle_serving("openDeclared('notes', {as: 'aside', edge: ' left '})"), "ok");
    EXPECT_EQ(text("[result.kind, result.realized, result.visible, result === getApp('app.surface.target')].join()"),
              "app,aside,true,true");
    // The wait ends in the round that presents the app and does not go on to its limit.
    EXPECT_EQ(rounds_, 4);
    EXPECT_EQ(requests_, (std::vector<std::string>{"notes|aside|left"}));
    // The plain variant gets the same record, presented at once.
    eval("globalThis.appRecord = result;");
    ASSERT_EQ(settle_serving("plainOpenDeclared('notes')"), "ok");
    EXPECT_EQ(text("[result === appRecord, result.kind].join()"), "true,app");
    // Unchanged: the app was already presented at the second open, so no round was needed.
    EXPECT_EQ(rounds_, 4);
    // A key is for native declarations only; nothing is asked of the host.
    EXPECT_EQ(settle_serving("openDeclared('notes', {key: 'a'})"),
              "err:Error:E_CAPABILITY_MISSING:key is supported only for declared native surfaces [capability_missing]");
    // Two requests from the two successful opens; the refused key added none.
    EXPECT_EQ(requests_.size(), 2u);
}

// Covers the ways in which the app fails to appear: the wait runs out, no presenter, a presenter
// that drops the request and one that refuses.
TEST_F(DeclaredApps, AnAppNeverPresentedGivesTheDeclaredRecordAfterTheLastRound) {
    // The round counter starts at 1, so it does not meet -1 and the app stays unpresented.
    present_at_ = -1;
    ASSERT_EQ(settle_serving("openDeclared('notes')"), "ok");
    EXPECT_EQ(text("[result.kind, result.realized].join()"), "declared,aside");
    // The limit of the wait. At 20 ms a round, 250 rounds make 5 seconds outside the test. Running
    // out is no error: the declared record is returned.
    EXPECT_EQ(rounds_, 250);
    // Without a presenter the host cannot show it.
    install_declared_surface_presenter(nullptr);
    EXPECT_EQ(settle_serving("openDeclared('notes')"),
              "err:Error:E_NOT_SUPPORTED:managed surfaces are not supported on this Linux host [unsupported_placement]");
    // A presenter that drops the request fails the open; one that refuses says so.
    install_declared_surface_presenter([](const DeclaredSurfaceRequest&, SurfaceShown) {});
    // The presenter returns without calling its completion. Destroying the completion has to
    // settle the open, which would otherwise hang until the test's own limit.
    const auto dropped = settle_serving("openDeclared('notes')");
    EXPECT_NE(dropped.find("managed surface provider completion dropped"), std::string::npos) << dropped;
    install_declared_surface_presenter([](const DeclaredSurfaceRequest& request, SurfaceShown done) {
        done(std::unexpected(orvane::platform::PlatformError::asset_not_found("unknown managed surface: " + request.surface_id)));
    });
    EXPECT_EQ(settle_serving("openDeclared('notes')"),
              "err:Error:E_NOT_FOUND:unknown managed surface: notes [not_declared]");
}

// Uses the base declarations, where notes belongs to an app that is not running. Making it
// available needs the host configuration, and the failure there is passed on under the data code
// not_declared.
TEST_F(DeclaredSurfaces, AMiniAppThatCannotBeMadeAvailableIsNotDeclared) {
    // No host configuration is installed in this process.
    EXPECT_EQ(settle_serving("openDeclared('notes')"),
              "err:Error:E_NOT_FOUND:Runtime(\"host app config is not initialized\") [not_declared]");
    EXPECT_TRUE(presented().empty());
}

}  // namespace
}  // namespace orvane::logic::surface

namespace orvane::logic::surface {
namespace {

// The shell's mover of live apps is the test's: it records each move and,
// when it agrees, makes the app main as the shell would.
class MovingApps : public OpenApps {
protected:
    void SetUp() override {
        OpenApps::SetUp();
        // target_ and the mover are not set up when the base fixture failed.
        if (HasFatalFailure()) return;
        target_ = start_app("app.surface.target");
        ASSERT_TRUE(target_);
        target_->set_session_state(ovapp::SessionState::Opened);
        present_aside(*target_);
        install_open_app_mover([this](std::string app_id, bool to_main, std::string edge, std::function<void(bool)> done) {
            // Written down before the answer, so a refused move is listed too. The edge is empty
            // for a move to main.
            moves_.push_back(app_id + (to_main ? "|main|" : "|aside|") + edge);
            // The block ends the use of the instance state before done() lets the open continue,
            // because the open goes on to look at the app's new role.
            if (agree_ && to_main) {
                auto state = target_->lock_instance_state();
                state->role_lock = ovapp::SurfaceRole::Main;
                state->surface_presented = false;
            }
            // Reports the shell's decision; the open waits for this call.
            done(agree_);
        });
    }
    void TearDown() override {
        target_.reset();
        OpenApps::TearDown();
    }
    std::shared_ptr<ovapp::OvApp> target_;
    std::vector<std::string> moves_;
    bool agree_ = true;
};

// The move is asked of the shell once the request itself is known to be good, and the record
// changes to main after the shell agreed.
TEST_F(MovingApps, ALiveAsideMovesToMainThroughTheShellOnlyWhenItAgrees) {
    agree_ = false;
    EXPECT_EQ(settle_serving("openApp('app.surface.target', {as: 'main'})"),
              "err:Error:E_INTERNAL:surface open failed: Runtime error: the shell could not move ovapp "
              "'app.surface.target' to main [failed]");
    // An unknown page is refused before anything moves.
    EXPECT_EQ(settle_serving("openApp('app.surface.target', {as: 'main', page: 'nope'})"),
              "err:Error:E_NOT_FOUND:page name: nope [not_declared]");
    // One entry after two failed calls: the refused move. The unknown page stopped the other call
    // before the mover was asked.
    EXPECT_EQ(moves_, (std::vector<std::string>{"app.surface.target|main|"}));
    agree_ = true;
    ASSERT_EQ(settle_serving("openApp('app.surface.target', {as: 'main'})"), "ok");
    // The record now reports main, and getApp gives the same one.
    EXPECT_EQ(text("[result.kind, result.realized, result === getApp('app.surface.target')].join()"), "app,main,true");
    EXPECT_EQ(moves_.size(), 2u);
    // Main again: nothing to move.
    ASSERT_EQ(settle_serving("openApp('app.surface.target')"), "ok");
    EXPECT_EQ(moves_.size(), 2u);
}

// The app's role and the window's graph disagree here, and both are consulted. The open is refused
// as a conflict, not treated as a move from main to aside.
TEST_F(MovingApps, AMainTheWindowDoesNotShowAsAMainSurfaceIsNotMovedIntoAnAside) {
    // Its session is main, but the window holds it as an aside surface.
    target_->lock_instance_state()->role_lock = ovapp::SurfaceRole::Main;
    EXPECT_EQ(settle_serving("openApp('app.surface.target', {as: 'aside', edge: 'left'})"),
              "err:Error:E_SURFACE_CONFLICT:ovapp 'app.surface.target' is open only inside another surface's app "
              "navigation [already_open_other_role]");
    // The mover was not asked, so the state of the target is as before.
    EXPECT_TRUE(moves_.empty());
}

// These calls use settle(), whose text ends with the message and has no data code in brackets. The
// codes are the numeric ones of the availability steps, 1002 for a bad version and 1003 for a
// package that is not found.
TEST_F(MovingApps, AnAppThatIsNotLiveIsMadeAvailableFirst) {
    // The availability steps' refusals are the mini-app errors of the page bridge.
    EXPECT_EQ(settle("openApp('app.surface.absent', {targetVersion: 'x'})"),
              "err:Error:1002:targetVersion must be semantic version: x");
    // A version that is blank after trimming gets a message of its own, apart from one that is
    // malformed.
    EXPECT_EQ(settle("openApp('app.surface.absent', {targetVersion: ' '})"),
              "err:Error:1002:targetVersion cannot be empty");
    // An id that cannot name an app never reaches the store's folders.
    EXPECT_EQ(settle("openApp('../escape')"), "err:Error:1003:ovapp '../escape' package not found (release)");
    // The mover is for live apps, so it is not asked about one that does not run.
    EXPECT_TRUE(moves_.empty());
}

}  // namespace
}  // namespace orvane::logic::surface
