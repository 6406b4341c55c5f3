// The logic side of a page's bridge on a worker of the test thread: requests
// answered by page handlers, channels opened by the page, notifications,
// bindings, and the page's lifecycle pump. The page's endpoint records what
// reaches the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge_logic_fixture.h"
#include "orvane/ovapp/bridge/host_calls.h"
#include "orvane/ovapp/bridge/logic_bridge.h"

namespace orvane::ovapp::appservice::testing {
namespace {

using nlohmann::json;
namespace br = bridge;

// Handlers leave what they saw in globalThis, where the tests read it back as script expressions.
// slow, chat and onShow return promises whose resolve function is parked there too (finishSlow,
// finishOpen, finishShow), so a test decides when each one settles and can look at the state in
// between.
constexpr std::string_view kBridgeLogic = R"(
    __registerPage('pages/a', {
      data: { n: 1 },
      echo(params) { return { got: params === undefined ? 'none' : params }; },
      quiet() {},
      fail() { throw { code: 'E_BIZ', message: 'nope' }; },
      boom() { throw new Error('kaboom'); },
      slow() { return new Promise((resolve) => { globalThis.finishSlow = resolve; }); },
      chat(params, ch) {
        globalThis.opened = params === undefined ? 'none' : params;
        globalThis.ch = ch;
        ch.on('data', (d) => { (globalThis.seen = globalThis.seen || []).push(d); return ch.send({ echo: d }); });
        ch.on('close', (e) => { globalThis.closedWith = e.code + '/' + e.reason; });
        return new Promise((resolve) => { globalThis.finishOpen = resolve; });
      },
      refuse() { throw { code: 'E_NO', message: 'no chat' }; },
      ping(p) { globalThis.pinged = p; },
      grumble() { throw new Error('grr'); },
      onLoad(q) { (globalThis.life = globalThis.life || []).push('load:' + JSON.stringify(q)); },
      onShow() {
        (globalThis.life = globalThis.life || []).push('show');
        return new Promise((resolve) => { globalThis.finishShow = resolve; });
      },
      onHide() { globalThis.life.push('hide'); throw new Error('hide failed'); },
      onUnload() { globalThis.life.push('unload'); },
      _secret() { return 1; },
    });
)";

// The lifecycle test's script spells this id out again in __ovGetPage('pid-b'), so the two must
// change together.
constexpr char kBridgePage[] = "pid-b";

class LogicBridge : public PageLogicFixture {
protected:
    // The final false leaves the endpoint without a logic sink: these tests hand each message to
    // the logic themselves through send() and request(). The worker has to be set up first because
    // open_page already handles messages on it.
    void SetUp() override {
        LogicWorkerFixture::SetUp();
        open_page("app.lb", "pages/a", kBridgePage, kBridgeLogic, false);
    }

    // The ASSERT leaves this helper but not the calling test, which goes on after a refused event.
    void event(std::string kind, json data = nullptr) {
        ASSERT_TRUE(handle(PageEvent{instance_, PageRef{"pages/a", kBridgePage}, std::move(kind), std::move(data)}));
    }
    // The "res" frame answering request `id`, once it came.
    json answer(const std::string& id) {
        // JSON null marks "not yet". The result of settle is not looked at, so on a timeout the
        // caller gets null and its own comparison fails; indexing that null with ["ok"] gives null
        // again, which differs from true.
        json found;
        settle([&] {
            // Scans every frame without stopping at a match, so of two answers with one id the
            // later is returned. A test that cares about double answers has to count
            // frames("res").
            for (auto& frame : frames("res"))
                if (frame["id"] == id) found = frame;
            return !found.is_null();
        });
        return found;
    }
};

TEST_F(LogicBridge, RequestsAreAnsweredByThePagesHandlers) {
    struct Case {
        const char* method;
        std::optional<std::string> params;
        const char* res;
    };
    // Handler outcomes and their wire form: the params text "null" reaches the handler as
    // undefined, hence "none"; a handler returning undefined answers null; a thrown object keeps
    // its own code, while a plain Error gets BRIDGE_INTERNAL_ERROR. The page does define _secret,
    // yet it is reported exactly like a method that does not exist.
    const Case cases[] = {
        {"echo", R"({"a":[1,2]})", R"({"v":2,"kind":"res","id":"r0","ok":true,"result":{"got":{"a":[1,2]}}})"},
        {"echo", "null", R"({"v":2,"kind":"res","id":"r1","ok":true,"result":{"got":"none"}})"},
        {"quiet", std::nullopt, R"({"v":2,"kind":"res","id":"r2","ok":true,"result":null})"},
        {"fail", std::nullopt, R"({"v":2,"kind":"res","id":"r3","ok":false,"error":{"code":"E_BIZ","message":"nope"}})"},
        {"boom", std::nullopt,
         R"({"v":2,"kind":"res","id":"r4","ok":false,"error":{"code":"BRIDGE_INTERNAL_ERROR","message":"kaboom"}})"},
        {"nothing", std::nullopt,
         R"({"v":2,"kind":"res","id":"r5","ok":false,"error":{"code":"BRIDGE_METHOD_NOT_FOUND","message":"Method not found: nothing"}})"},
        {"_secret", std::nullopt,
         R"({"v":2,"kind":"res","id":"r6","ok":false,"error":{"code":"BRIDGE_METHOD_NOT_FOUND","message":"Method not found: _secret"}})"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The ids follow the position in the table, and the expected frames spell them out: the
        // fourth case, "fail", must be answered as r3. A case inserted in the middle shifts all
        // the ids after it.
        const std::string id = "r" + std::to_string(n++);
        request(id, c.method, c.params);
        EXPECT_EQ(answer(id), json::parse(c.res)) << c.method;
    }
    EXPECT_EQ(endpoint_->pending_requests().size(), 0u) << "every answered request left the pending table";
}

TEST_F(LogicBridge, ACancelledRequestIsAnsweredCanceledAndAStaleBindingIsIgnored) {
    request("s1", "slow");
    // Gives the handler time to start and return its promise, so that the cancel meets a request
    // in progress.
    idle();
    EXPECT_TRUE(frames("res").empty()) << "the handler has not settled";
    // The cancel goes through the endpoint's pending table, keyed by binding and id, and not as a
    // message to the logic. finishSlow is not called, so the answer below can come from the cancel
    // alone.
    ASSERT_TRUE(endpoint_->pending_requests().cancel(binding_, "s1"));
    EXPECT_EQ(answer("s1"), json::parse(R"({"v":2,"kind":"res","id":"s1","ok":false,"error":{"code":"BRIDGE_CANCELED"}})"));

    // A request of another document binding is dropped without an answer.
    request("old", "echo", std::nullopt, binding_ + 7);
    // There is no event to wait for when nothing should happen, so the loop runs for a fixed
    // while. The one frame counted next is the answer to s1.
    idle();
    EXPECT_EQ(frames("res").size(), 1u);
    EXPECT_EQ(endpoint_->pending_requests().size(), 0u) << "its registration was released";
}

TEST_F(LogicBridge, AChannelOpenedByThePageCarriesDataBothWaysAndCloses) {
    send(br::logic::ChannelOpen{binding_, "c1", "chat", R"({"room":"x"})", std::nullopt});
    // Sent while chat's promise is still open: the listener is already registered, but this
    // payload must be held back until finishOpen().
    send(br::logic::ChannelData{binding_, "c1", R"("early")"});
    idle();
    EXPECT_TRUE(frames("ch.ack").empty()) << "the ack waits for the handler";
    EXPECT_EQ(read("globalThis.seen === undefined"), true) << "data waits for the open";
    EXPECT_EQ(read("opened.room"), "x");
    read("finishOpen()");
    // Waits for the echo of "early" instead of the ack. The ack is then checked without a wait of
    // its own, which holds only if it is posted no later than the first data.
    ASSERT_TRUE(settle([&] { return frames("ch.data").size() == 1; }));
    EXPECT_EQ(frames("ch.ack"), std::vector{json::parse(R"({"v":2,"kind":"ch.ack","id":"c1","ok":true})")});
    send(br::logic::ChannelData{binding_, "c1", R"({"n":2})"});
    ASSERT_TRUE(settle([&] { return frames("ch.data").size() == 2; }));
    EXPECT_EQ(read("JSON.stringify(seen)"), R"(["early",{"n":2}])");
    const auto data = frames("ch.data");
    // The logic numbers its own frames per channel from 0: the echo of "early" has seq 0 and the
    // echo of {"n":2} has seq 1.
    EXPECT_EQ(data[0], json::parse(R"({"v":2,"kind":"ch.data","id":"c1","seq":0,"payload":{"echo":"early"}})"));
    EXPECT_EQ(data[1], json::parse(R"({"v":2,"kind":"ch.data","id":"c1","seq":1,"payload":{"echo":{"n":2}}})"));

    // The page closes it: the close listener hears it once and the channel is gone.
    send(br::logic::ChannelClose{binding_, "c1", std::nullopt, std::string("bye")});
    // The listener joins code and reason with a slash. The absent code arrives as an empty string,
    // giving "/bye"; an undefined one would give "undefined/bye".
    ASSERT_TRUE(settle([&] { return read("globalThis.closedWith === '/bye'") == true; }));
    idle();
    // The script still holds the channel object. Setting late to 'unset' first lets the wait below
    // tell a rejection that has not come yet from one that has.
    read("globalThis.late = 'unset'; ch.send(1).catch((e) => { globalThis.late = e.message; })");
    ASSERT_TRUE(settle([&] { return read("late") != "unset"; }));
    EXPECT_EQ(read("late"), "Channel closed: c1");
}

TEST_F(LogicBridge, TheLogicClosesAChannelAndRefusedOpensAreAcknowledgedWithTheirError) {
    send(br::logic::ChannelOpen{binding_, "c2", "chat", std::nullopt, std::nullopt});
    read("finishOpen()");
    ASSERT_TRUE(settle([&] { return frames("ch.ack").size() == 1; }));
    EXPECT_EQ(read("opened"), "none");
    // closed turns to 'yes' when the promise of ch.close resolves. The page's own close listener
    // hears this close as well, with the code given and an empty reason, hence "DONE/".
    read("globalThis.closed = 'pending'; ch.close('DONE').then(() => { globalThis.closed = 'yes'; })");
    ASSERT_TRUE(settle([&] { return read("closed") == "yes"; }));
    EXPECT_EQ(read("closedWith"), "DONE/");
    EXPECT_EQ(frames("ch.close"), std::vector{json::parse(R"({"v":2,"kind":"ch.close","id":"c2","code":"DONE"})")});

    send(br::logic::ChannelOpen{binding_, "c3", "refuse", std::nullopt, std::nullopt});
    send(br::logic::ChannelOpen{binding_, "c4", "nowhere", std::nullopt, std::nullopt});
    // Three acks: the accepted c2 plus the two refusals. The refusals are looked up by content, so
    // their order is left open.
    ASSERT_TRUE(settle([&] { return frames("ch.ack").size() == 3; }));
    const auto acks = frames("ch.ack");
    EXPECT_NE(std::find(acks.begin(), acks.end(), json::parse(R"({"v":2,"kind":"ch.ack","id":"c4","ok":false,"error":{"code":"BRIDGE_TOPIC_NOT_FOUND","message":"Topic not found: nowhere"}})")), acks.end());
    EXPECT_NE(std::find(acks.begin(), acks.end(), json::parse(R"({"v":2,"kind":"ch.ack","id":"c3","ok":false,"error":{"code":"E_NO","message":"no chat"}})")), acks.end());
    // Capturing starts before the data is sent, so that a failing data handler would show up in
    // the count.
    LogCapture log;
    send(br::logic::ChannelData{binding_, "c3", "1"});
    idle();
    EXPECT_EQ(frames("ch.data").size(), 0u) << "a refused channel takes no data";
    EXPECT_EQ(log.count_containing("data handler failed"), 0u);
}

TEST_F(LogicBridge, UnbindEndsTheDocumentsChannelsAndOlderBindingsAreIgnored) {
    send(br::logic::ChannelOpen{binding_, "c5", "chat", std::nullopt, std::nullopt});
    // Lets chat run far enough to store its channel in globalThis.ch. finishOpen is not called, so
    // the open is still pending when the unbind arrives.
    idle();
    send(br::logic::Unbind{binding_});
    ASSERT_TRUE(settle([&] { return frames("ch.ack").size() == 1; }));
    EXPECT_EQ(frames("ch.ack")[0]["ok"], false) << "the pending open was cancelled";
    // Unlike a send on a channel the page has closed, which rejects, this one must resolve. A
    // rejection would leave sent at 'unset' and the wait would time out.
    read("globalThis.sent = 'unset'; ch.send('x').then(() => { globalThis.sent = 'resolved'; })");
    ASSERT_TRUE(settle([&] { return read("sent") == "resolved"; }));
    EXPECT_EQ(frames("ch.data").size(), 0u) << "send after unbind resolves and sends nothing";

    // A newer document binds; messages of the older one are dropped.
    const auto newer = endpoint_->begin_session_work(br::BrowserDocumentCaller{})->id;
    send(br::logic::Bind{newer});
    // Binding the older document again must not bring it back: n1, sent under the newer binding,
    // is still answered, and o1, sent under the older one, is not.
    send(br::logic::Bind{binding_});
    request("n1", "echo", std::nullopt, newer);
    EXPECT_EQ(answer("n1")["ok"], true);
    request("o1", "echo");
    idle();
    EXPECT_EQ(frames("res").size(), 1u);
}

TEST_F(LogicBridge, NotificationsCallTheirHandlerAndOnlyLogFailures) {
    LogCapture log;
    send(br::logic::Notify{binding_, "ping", R"({"k":1})", std::nullopt});
    send(br::logic::Notify{binding_, "grumble", std::nullopt, std::nullopt});
    send(br::logic::Notify{binding_, "missing", std::nullopt, std::nullopt});
    // The thrown message ends up in the app's log, since the sender of a notification gets no
    // reply to carry it.
    ASSERT_TRUE(settle([&] { return log.count("[pages/a] notify 'grumble' failed: grr", "app.lb") == 1; }));
    EXPECT_EQ(read("pinged.k"), 1);
    // Looks at frames of every kind, so it also shows that the bind during setup posted nothing.
    EXPECT_TRUE(poster_->frames.empty()) << "a notification is never answered";
}

TEST_F(LogicBridge, HostCallsOfPageHandlersOnlyLogFailures) {
    LogCapture log;
    ASSERT_TRUE(handle(NativeCall{instance_, PageRef{"pages/a", kBridgePage}, "ping", R"({"k":5})"}));
    ASSERT_TRUE(handle(NativeCall{instance_, PageRef{"pages/a", kBridgePage}, "absent", std::nullopt}));
    ASSERT_TRUE(settle([&] { return log.count("PageInstance service call 'absent' failed: No service: absent", "app.lb") == 1; }));
    EXPECT_EQ(read("pinged.k"), 5);
}

TEST_F(LogicBridge, LifecycleEventsRunOneAtATimeInOrder) {
    LogCapture log;
    // All four events are sent without waiting in between, so the order seen below comes from the
    // page's event queue and not from the test.
    event("onLoad", json{{"q", 1}});
    event("onShow");
    event("onHide");
    event("onResize");
    idle();
    EXPECT_EQ(read("life.join()"), R"(load:{"q":1},show)") << "hide waits for show's promise";
    read("finishShow()");
    // onHide records 'hide' before it throws, so the entry stays in life although the event is
    // logged as failed. The failure does not keep onUnload from running later.
    ASSERT_TRUE(settle([&] { return log.count("PageInstance event 'onHide' failed: hide failed", "app.lb") == 1; }));
    // Has to be installed before onUnload is sent: the expected order has the page's signal abort
    // first and the unload handler run after it.
    read("__ovGetPage('pid-b').signal.onabort = () => life.push('abort')");
    event("onUnload");
    ASSERT_TRUE(settle([&] { return read("life.join()") == R"(load:{"q":1},show,hide,abort,unload)"; }));
}

}  // namespace
}  // namespace orvane::ovapp::appservice::testing
