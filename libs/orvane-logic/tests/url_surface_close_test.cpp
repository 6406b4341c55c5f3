// The close of a URL-surface handle: its registry entry, its callbacks, the
// browser's tab-closed event that ends it once, and activate.
#include <gtest/gtest.h>

#include "orvane/ovapp/appservice/event_bus.h"
#include "script_context_fixture.h"
#include "surface/url_surface_close.h"

namespace orvane::logic::surface {
namespace {

// Handles, registry and callbacks are script objects, and the tests read the outcome back through
// the globals calls and __ovSurfaces.
class UrlSurfaceClose : public testing::ScriptContextTest {
protected:
    void SetUp() override {
        ScriptContextTest::SetUp();
        // Two handles; each callback records "<name>:<reason>:<this is undefined>".
        handle_ = value_of(
            "globalThis.calls = []; globalThis.other = {alive: true, visible: true};"
            "globalThis.handle = {alive: true, visible: true};"
            "globalThis.__ovSurfaces = {tab1: handle, tab2: other};"
            "globalThis.callbacks = [function () { 'use strict'; calls.push(`a:${arguments[0].reason}:${this === undefined}`);"
            " callbacks.push(() => calls.push('added')); },"
            " () => { throw new Error('ignored'); },"
            " (e) => calls.push(`c:${e.reason}`)]; handle");
        // The same array object as the script's callbacks, so an entry that a callback pushes
        // while the close is running does land in the list the close was given.
        callbacks_ = value_of("callbacks");
    }
    // Calls every tab-closed listener of the bus with `event` (script source).
    void send_tab_closed(const std::string& event) {
        // Kept as a list of its own, so a listener that unsubscribes while it is being called does
        // not disturb the loop.
        const auto listeners = ovapp::appservice::event_bus_registry(context_).bus->listeners(std::nullopt);
        for (const auto& listener : listeners) {
            // The list holds the listeners of other events too, so the name decides here.
            if (listener.event_name != kBrowserTabClosedEvent) continue;
            const vesk::Value args[] = {value_of("(" + event + ")")};
            EXPECT_TRUE(listener.callback.call(args));
        }
    }
    std::size_t tab_closed_listeners() {
        std::size_t count = 0;
        for (const auto& listener : ovapp::appservice::event_bus_registry(context_).bus->listeners(std::nullopt))
            count += listener.event_name == kBrowserTabClosedEvent;
        // Each comparison adds 0 or 1, so the sum is the number of subscriptions to the tab-closed
        // event.
        return count;
    }
    vesk::Value handle_;
    vesk::Value callbacks_;
};

TEST_F(UrlSurfaceClose, FinishingEndsTheHandleOnceAndCallsASnapshotOfItsCallbacks) {
    // The second callback throws, and yet the close reports success and the third one still runs.
    // The first is a strict function, so it can show that callbacks are called without a receiver.
    ASSERT_TRUE(finish_url_surface_close(context_, handle_, callbacks_, "tab1", "reclaimed"));
    EXPECT_EQ(text_of("calls.join()"), "a:reclaimed:true,c:reclaimed") << "added during the close: next time only";
    EXPECT_EQ(text_of("`${handle.alive} ${handle.visible}`"), "false false");
    EXPECT_EQ(text_of("Object.keys(__ovSurfaces).join()"), "tab2");

    // Neither the new reason nor the callback added by the first close has an effect: the handle
    // is no longer alive, so nothing is called and the call still succeeds.
    ASSERT_TRUE(finish_url_surface_close(context_, handle_, callbacks_, "tab1", "user"));
    EXPECT_EQ(text_of("calls.length"), "2") << "a closed handle stays closed";
}

TEST_F(UrlSurfaceClose, AnEntryOfAnotherHandleUnderTheIdIsKept) {
    // tab2 belongs to the other handle, so its entry stays. The entry tab1 stays as well: only the
    // given id is looked up, without a search for the handle. The handle itself is closed all the
    // same.
    ASSERT_TRUE(finish_url_surface_close(context_, handle_, callbacks_, "tab2", "user"));
    EXPECT_EQ(text_of("Object.keys(__ovSurfaces).join()"), "tab1,tab2");
    EXPECT_EQ(text_of("handle.alive"), "false");
    // Without an id no registry entry is touched, and the handle still ends.
    ASSERT_TRUE(finish_url_surface_close(context_, value_of("other"), callbacks_, std::nullopt, "user"));
    EXPECT_EQ(text_of("`${other.alive} ${Object.keys(__ovSurfaces).join()}`"), "false tab1,tab2");
}

TEST_F(UrlSurfaceClose, TheTabClosedEventOfItsIdClosesItOnceAsUserWithoutAReason) {
    ASSERT_TRUE(watch_url_surface_close(context_, handle_, callbacks_, "tab1"));
    ASSERT_EQ(tab_closed_listeners(), 1u);
    send_tab_closed("{id: 'tab2', reason: 'programmatic'}");
    // An event without an id matches no handle.
    send_tab_closed("{reason: 'programmatic'}");
    EXPECT_EQ(text_of("`${handle.alive} ${calls.length}`"), "true 0") << "other ids change nothing";

    // A reason that is not a string is replaced by "user", as the recorded calls show.
    send_tab_closed("{id: 'tab1', reason: 7}");
    EXPECT_EQ(text_of("calls.join()"), "a:user:true,c:user");
    EXPECT_EQ(text_of("`${handle.alive} ${Object.keys(__ovSurfaces).join()}`"), "false tab2");
    EXPECT_EQ(tab_closed_listeners(), 0u) << "the subscription goes with the close";
}

TEST_F(UrlSurfaceClose, ActivateSettlesAsShowDoes) {
    // The function is installed as a plain global, so the script can choose its receiver with
    // call().
    ASSERT_TRUE(context_.global().set("activate", new_url_surface_activate(context_)));
    // Five receivers: show resolves, show rejects, show returns a plain value, show throws, and no
    // show at all. The first reads this.name, which proves that show is called on the receiver.
    // All five must come back as promises, since record() calls then() on each.
    value_of(
        "globalThis.results = [];"
        "const record = (p) => p.then((v) => results.push(`ok ${v}`), (e) => results.push(`no ${e.message || e}`));"
        "record(activate.call({show() { return Promise.resolve(this.name); }, name: 'shown'}));"
        "record(activate.call({show() { return Promise.reject(new Error('hidden')); }}));"
        "record(activate.call({show() { return 3; }}));"
        "record(activate.call({show() { throw new Error('threw'); }}));"
        "record(activate.call({}));");
    // Promise reactions are queued jobs, so results stays empty until they are run.
    runtime_->run_pending_jobs();
    const auto results = text_of("results.join('|')");
    // Searched for one by one because the order of settling is not fixed: a promise returned by
    // show may take more jobs than a plain value.
    EXPECT_NE(results.find("ok shown"), std::string::npos) << results;
    EXPECT_NE(results.find("no hidden"), std::string::npos) << results;
    EXPECT_NE(results.find("ok 3"), std::string::npos) << results;
    EXPECT_NE(results.find("no threw"), std::string::npos) << results;
    EXPECT_EQ(text_of("results.length"), "5") << "no show rejects too: " << results;
}

}  // namespace
}  // namespace orvane::logic::surface
