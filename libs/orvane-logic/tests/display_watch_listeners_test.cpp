// The display-language and appearance watch listeners: only newer revisions
// reach the callback, and the preference listener calls back only for a new
// preference.
#include <gtest/gtest.h>

#include "app/display_watch_listeners.h"
#include "script_context_fixture.h"

namespace orvane::logic {
namespace {

class DisplayWatchListeners : public testing::ScriptContextTest {
protected:
    std::shared_ptr<WatchDelivery> delivery() {
        auto d = std::make_shared<WatchDelivery>();
        d->callback = value_of("(globalThis.delivered = [], (value) => { delivered.push(value); throw new Error('ignored'); })");
        return d;
    }
    // Calls the listener from script with the event written as script source;
    // the thrown error as "<name> <code> <message>", or "ok".
    std::string send(const vesk::Value& listener, const std::string& event) {
        if (!context_.global().set("listener", listener)) return "?";
        return text_of("(() => { try { return listener(" + event +
                       ") === undefined ? 'ok' : '?'; } catch (e) { return `${e.name} ${e.code} ${e.message}`; } })()");
    }
};

TEST_F(DisplayWatchListeners, OnlyANewerRevisionIsDelivered) {
    struct Case {
        vesk::Value (*make)(const vesk::Context&, std::shared_ptr<WatchDelivery>);
        const char* field;
    };
    for (const auto& c : {Case{new_effective_language_listener, "effective"}, Case{new_resolved_appearance_listener, "resolved"}}) {
        SCOPED_TRACE(c.field);
        auto d = delivery();
        const auto listener = c.make(context_, d);
        const std::string f = c.field;
        EXPECT_EQ(send(listener, "{revision: 3, " + f + ": 'a'}"), "ok");
        EXPECT_EQ(send(listener, "{revision: 3, " + f + ": 'b'}"), "ok");
        EXPECT_EQ(send(listener, "{revision: 2, " + f + ": 'c'}"), "ok");
        EXPECT_EQ(send(listener, "{revision: 4, " + f + ": 'd'}"), "ok");
        EXPECT_EQ(text_of("delivered.join()"), "a,d");
        EXPECT_EQ(d->last_revision, 4u);
        EXPECT_TRUE(d->event_seen);
        // A malformed payload fails and changes nothing.
        EXPECT_EQ(send(listener, "{revision: 9}"), "TypeError E_MISSING_PROPERTY Required field '" + f + "' is missing");
        EXPECT_EQ(send(listener, "{revision: 'x', " + f + ": 'e'}").rfind("TypeError E_INVALID_ARG Failed to convert field 'revision': ", 0), 0u);
        EXPECT_EQ(d->last_revision, 4u);
    }
}

TEST_F(DisplayWatchListeners, ThePreferenceListenerAdvancesItsRevisionWithoutCallingBackForTheSamePreference) {
    auto d = delivery();
    const auto listener = new_language_preference_listener(context_, d);
    EXPECT_EQ(send(listener, "{revision: 1, state: {preference: 'auto', effective: 'en-US'}}"), "ok");
    EXPECT_EQ(send(listener, "{revision: 2, state: {preference: 'auto'}}"), "ok");
    EXPECT_EQ(text_of("delivered.join()"), "auto");
    EXPECT_EQ(d->last_revision, 2u);
    // The older revision stays stale even with another preference.
    EXPECT_EQ(send(listener, "{revision: 1, state: {preference: 'zh-CN'}}"), "ok");
    EXPECT_EQ(send(listener, "{revision: 5, state: {preference: 'zh-CN'}}"), "ok");
    EXPECT_EQ(text_of("delivered.join()"), "auto,zh-CN");
    EXPECT_EQ(send(listener, "{revision: 6}"), "TypeError E_MISSING_PROPERTY Required field 'state' is missing");
    EXPECT_EQ(send(listener, "{revision: 6, state: {}}"), "TypeError E_MISSING_PROPERTY Required field 'preference' is missing");
    EXPECT_EQ(d->last_revision, 5u);
}

}  // namespace
}  // namespace orvane::logic
