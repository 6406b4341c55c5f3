// ov.getUpdateManager: one manager per context, the last UpdateReady and
// UpdateFailed replayed once to each new listener only, throwing listeners
// kept, removers, and the write borrow held while a new listener is flushed.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app_events.h"
#include "logic_instances.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/logic/install_ov_api.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "script_context_fixture.h"

namespace orvane::logic {
namespace {

// The tests share state through script globals: m is the manager, seen the record of calls, and
// note(name) makes a listener that appends "name:version" to that record.
class UpdateManager : public testing::ScriptContextTest {
protected:
    void SetUp() override {
        ScriptContextTest::SetUp();
        // instance_ comes from its member initializer and therefore exists before SetUp runs. The
        // ov object has to be there before the API is installed, and the API before the script
        // below asks for the manager.
        ovapp::appservice::install_runtime_context(context_, instance_);
        ASSERT_TRUE(context_.set_global("ov", context_.new_object()));
        ASSERT_TRUE(install_ov_api(context_));
        // The script ends in 'ready', so a failure in an earlier statement shows up here and not
        // as an empty record in a later check.
        ASSERT_EQ(text_of("globalThis.seen = []; globalThis.m = ov.getUpdateManager(); "
                          "globalThis.note = (name) => (e) => seen.push(name + ':' + e.version); 'ready'"),
                  "ready");
    }
    // Hands `payload` (script source) to the app-scope listeners of `event`, as the app event bus does.
    void emit(std::string_view event, const std::string& payload) {
        // The parentheses make the payload an expression; a bare {…} at the start of a script
        // would be parsed as a block.
        testing::emit_app_event(context_, event, value_of("(" + payload + ")"));
    }
    // splice(0) empties the array as it reads it, so a call reports what has happened since the
    // last one.
    std::string seen() { return text_of("seen.splice(0).join()"); }
    std::shared_ptr<testing::KindInstance> instance_ =
        std::make_shared<testing::KindInstance>(ovapp::OvAppKind::Regular, "app.guest.test");
};

TEST_F(UpdateManager, OneManagerPerContext) {
    // getOwnPropertyNames gives the names in the order in which they were defined, so the expected
    // list pins that order along with the set of methods.
    EXPECT_EQ(text_of("m === ov.getUpdateManager() && m instanceof JSUpdateManager && "
                      "Object.getOwnPropertyNames(JSUpdateManager.prototype).filter(n => n !== 'constructor').join()"),
              "applyUpdate,onUpdateReady,onUpdateFailed");
}

TEST_F(UpdateManager, TheLastEventOfAKindIsReplayedToEachNewListenerOnly) {
    emit("UpdateReady", "{version: '1.1.0', channel: 'release'}");  // nobody listens yet
    emit("UpdateReady", "{version: '1.2.0', channel: 'release'}");
    // Version 1.1.0 was replaced by 1.2.0 before anyone listened, so there is a single replay. It
    // runs inside onUpdateReady, because the same script already sees the entry.
    EXPECT_EQ(text_of("m.onUpdateReady(note('a')); seen.join()"), "a:1.2.0");
    // The check before this one read seen without emptying it, so a:1.2.0 is still that first
    // entry. A second replay to a would have made three entries.
    EXPECT_EQ(text_of("m.onUpdateReady(note('b')); seen.splice(0).join()"), "a:1.2.0,b:1.2.0");
    emit("UpdateReady", "{version: '1.3.0', channel: 'draft'}");
    // With both listeners registered, a new event reaches each of them once, in the order of
    // registration.
    EXPECT_EQ(seen(), "a:1.3.0,b:1.3.0");

    // The failed kind keeps its own payload; a ready listener never sees it.
    emit("UpdateFailed", "{version: '2.0.0', channel: 'release', minRuntime: '0.31.0', currentRuntimeVersion: '0.30.0', error: 'x'}");
    EXPECT_EQ(seen(), "");
    // Both replays come from one script. The failed listener gets the payload with its extra
    // fields, and c gets 1.3.0, the last ready event, although a failed one came after it.
    EXPECT_EQ(text_of("m.onUpdateFailed((e) => seen.push(e.currentRuntimeVersion)); m.onUpdateReady(note('c')); seen.splice(0).join()"),
              "0.30.0,c:1.3.0");
}

TEST_F(UpdateManager, AThrowingListenerIsLoggedAndKeptAndRemoversWorkOnce) {
    log::testing::LogCapture logs;
    // The first listener records its call before it throws, so seen shows that it ran even though
    // the call failed.
    ASSERT_EQ(text_of("globalThis.offA = m.onUpdateReady((e) => { seen.push('t:' + e.version); throw new Error('boom'); }); "
                      "globalThis.offB = m.onUpdateReady(note('b')); globalThis.offF = m.onUpdateFailed(note('f')); 'ok'"),
              "ok");
    emit("UpdateReady", "{version: '1'}");
    emit("UpdateReady", "{version: '2'}");
    // The exception in the first listener does not keep b from its turn, and t:2 shows that the
    // listener that threw is still registered for the next event.
    EXPECT_EQ(seen(), "t:1,b:1,t:2,b:2");
    // One line for each of the two events, both from the first listener.
    EXPECT_EQ(logs.count_containing("Update callback invocation failed; keeping the pending event"), 2u);

    // Calling a remover again, or with arguments, does nothing more and still returns undefined.
    EXPECT_EQ(text_of("[offB(), offB(), offB(1, 2)].map(String).join()"), "undefined,undefined,undefined");
    emit("UpdateReady", "{version: '3'}");
    emit("UpdateFailed", "{version: '4'}");
    // offB took away b alone: the throwing listener gets version 3, and the failed listener, on a
    // list of its own, gets version 4.
    EXPECT_EQ(seen(), "t:3,f:4");
}

TEST_F(UpdateManager, AFlushThatCallsBackIntoTheManagerGetsTheBorrowError) {
    log::testing::LogCapture logs;
    // The event has to be pending before the registration, since it is the replay inside
    // onUpdateReady that runs the listener while the manager is still borrowed.
    emit("UpdateReady", "{version: '5'}");
    // The inner registration throws out of the flush: logged, and the outer one still stands.
    EXPECT_EQ(text_of("globalThis.off = m.onUpdateReady((e) => { seen.push('outer:' + e.version); m.onUpdateReady(note('x')); }); "
                      "typeof off + ' ' + seen.splice(0).join()"),
              "function outer:5");
    // The count of one, together with the lone outer:5 in seen, shows that the inner listener x
    // was refused and got no replay of its own.
    EXPECT_EQ(logs.count_containing("Flushing pending UpdateReady failed; keeping event pending: Failed to borrow for type "
                                    "orvane_logic::update::JSUpdateManager"),
              1u);
    // off() removes the outer listener first. Version 5 is still pending, so the new listener is
    // called during its own registration, and applyUpdate there meets the same borrow. The
    // listener catches the error itself, which is why its message can be read as soon as the
    // registration returns.
    EXPECT_EQ(text_of("globalThis.inner = ''; off(); "
                      "m.onUpdateReady(() => { try { m.applyUpdate(); } catch (err) { inner = err.message; } }); inner"),
              "Failed to borrow for type orvane_logic::update::JSUpdateManager");
    // Outside a flush the manager takes registrations again.
    emit("UpdateReady", "{version: '6'}");
    // Of the listeners from before, outer is removed and the other one writes to inner, so y:6
    // stands alone in the record.
    EXPECT_EQ(text_of("m.onUpdateReady(note('y')); seen.splice(0).join()"), "y:6");
}

TEST_F(UpdateManager, MethodsCheckTheirReceiverAndCallback) {
    // The cases cover a wrong receiver, a callback that is no function, and direct construction.
    // Each has its own error code, so the code is part of the expected text.
    const std::pair<std::string, std::string> cases[] = {
        {"m.onUpdateReady.call({}, () => 0)", "TypeError E_TYPE Not instance of orvane_logic::update::JSUpdateManager"},
        {"m.onUpdateFailed(42)", "TypeError E_NOT_FUNCTION Not JS Function"},
        {"new JSUpdateManager()", "Error E_ILLEGAL_CONSTRUCTOR UpdateManager cannot be directly constructed"},
    };
    // The script reports name, code and then data.detail, falling back to the message when the
    // error carries no detail.
    for (const auto& [source, expected] : cases)
        EXPECT_EQ(text_of("(() => { try { " + source + "; return 'no error'; } catch (e) { return e.name + ' ' + e.code + ' ' + "
                          "(e.data && e.data.detail || e.message); } })()"),
                  expected)
            << source;
}

}  // namespace
}  // namespace orvane::logic
