// The appearance and display-language watches of a running Control app:
// the first delivery, the revision rules of events, the preference watches'
// own cursors, the unsubscribe function, and the setters' refusals.
#include <string>

#include <gtest/gtest.h>

#include "app_events.h"
#include "app_script_fixture.h"
#include "logic_instances.h"
#include "orvane/logic/install_ov_api.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/core/ovapp.h"

namespace orvane::logic {
namespace {

// A running guest app's logic (`context_`) and the Control app's (`control_`).
class PreferenceWatches : public testing::AppScriptTest {
protected:
    PreferenceWatches() : AppScriptTest("app.guest") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        // Assertions in the base SetUp and in start_script return only from those functions, so
        // the failure is checked after each before going on.
        if (HasFatalFailure()) return;
        start_script();
        if (HasFatalFailure()) return;
        // The Control app gets a second context in the same runtime. Each context has its own
        // globals, so the two "seen" lists stay apart.
        auto control = runtime_->new_context();
        ASSERT_TRUE(control);
        control_ = *control;
        // The instance is attached and a global "ov" object is in place before install_ov_api runs
        // on the context.
        ovapp::appservice::install_runtime_context(control_, control_instance_);
        ASSERT_TRUE(control_.set_global("ov", control_.new_object()));
        ASSERT_TRUE(install_ov_api(control_));
        // Each context gets a list and a factory for callbacks: into('a') returns a function that
        // appends "a=<value>", so one list can tell several watches apart.
        for (const auto* context : {&context_, &control_})
            ASSERT_EQ(read(*context, "globalThis.seen = []; globalThis.into = (name) => (v) => seen.push(name + '=' + v); 'ok'"),
                      "ok");
    }
    void TearDown() override {
        // control_ was created from the base fixture's runtime, so it is released before the base
        // tears down.
        control_.release();
        AppScriptTest::TearDown();
    }
    // A script error comes back as "threw: ..." text, so a failed script shows up in the
    // comparison with its message.
    static std::string read(const vesk::Context& context, const std::string& source) {
        auto value = context.eval(source);
        if (!value) return "threw: " + value.error().message;
        return value->to_string().value_or("?");
    }
    void emit(const vesk::Context& context, std::string_view event, const std::string& payload) {
        // The parentheses turn the payload into an object literal, and its parts are evaluated as
        // script, so "{revision: 4 + 2}" arrives as 6.
        auto value = context.eval("(" + payload + ")");
        ASSERT_TRUE(value);
        testing::emit_app_event(context, event, *value);
    }
    // splice(0) empties the list while reading it, so each check sees only what was delivered
    // since the one before.
    std::string seen(const vesk::Context& context) { return read(context, "seen.splice(0).join()"); }
    std::string settle_control(const std::string& expression) {
        return testing::settle_expression(*runtime_, control_, expression);
    }
    // The Control app: a logic instance of the home kind.
    std::shared_ptr<testing::KindInstance> control_instance_ =
        std::make_shared<testing::KindInstance>(ovapp::OvAppKind::Home, "app.home");
    vesk::Context control_;
};

TEST_F(PreferenceWatches, TheAppearanceWatchDeliversAtOnceThenOnlyNewerRevisions) {
    // The state is read before the watch starts. It gives the value expected at once and the
    // revision that later events are measured against.
    const auto state = ovapp::current_appearance_state(*app_);
    ASSERT_EQ(read(context_, "globalThis.off = ov.host.appearance.watch(into('a')); typeof off"), "function");
    EXPECT_EQ(seen(context_), std::string("a=") + (state.dark ? "dark" : "light"));
    const auto r = std::to_string(state.revision);
    // With a state revision of 4, the events carry 4, 6 and 5. The first is not newer, the second
    // is delivered, and the third arrives late behind 6 and is dropped.
    emit(context_, "AppearanceChange", "{revision: " + r + ", resolved: 'dark'}");
    emit(context_, "AppearanceChange", "{revision: " + r + " + 2, resolved: 'dark'}");
    emit(context_, "AppearanceChange", "{revision: " + r + " + 1, resolved: 'light'}");
    EXPECT_EQ(seen(context_), "a=dark");
    // Calling the unsubscribe function a second time does no harm.
    EXPECT_EQ(read(context_, "[off(), off()].map(String).join()"), "undefined,undefined");
    // This revision is newer than any before it, so the silence comes from the unsubscribing and
    // not from the revision rule.
    emit(context_, "AppearanceChange", "{revision: " + r + " + 9, resolved: 'light'}");
    EXPECT_EQ(seen(context_), "");
}

TEST_F(PreferenceWatches, PreferenceWatchesKeepTheirOwnCursors) {
    // The appearance preference: delivered at once, its revision left at 0.
    ASSERT_EQ(read(control_, "ov.host.control.appearance.watchPreference(into('p')); 0"), "0");
    EXPECT_EQ(seen(control_), "p=auto");
    // Revision 1 repeats the value already delivered and causes no call. Revision 2 brings 'dark',
    // and the second event at revision 2 is dropped although its value differs.
    emit(control_, "HostAppearanceChange", "{revision: 1, preference: 'auto'}");
    emit(control_, "HostAppearanceChange", "{revision: 2, preference: 'dark'}");
    emit(control_, "HostAppearanceChange", "{revision: 2, preference: 'light'}");
    EXPECT_EQ(seen(control_), "p=dark");

    // The language preference: its first delivery takes the state's revision.
    const auto revision = ovapp::current_display_language_state().second;
    // The trailing 0 gives the script a plain result in place of what watch returns.
    ASSERT_EQ(read(control_, "ov.host.control.displayLanguage.watchPreference(into('l')); ov.host.displayLanguage.watch(into('e')); 0"), "0");
    EXPECT_EQ(seen(control_), "l=auto,e=en-US");
    const auto at = [&](std::uint64_t plus) { return std::to_string(revision + plus); };
    // Both events carry the revision the first delivery already took, so they are dropped despite
    // their new values.
    emit(control_, "DisplayLanguageStateChange", "{revision: " + at(0) + ", state: {preference: 'fr-FR'}}");
    emit(control_, "DisplayLanguageChange", "{revision: " + at(0) + ", effective: 'fr-FR'}");
    EXPECT_EQ(seen(control_), "");
    emit(control_, "DisplayLanguageStateChange", "{revision: " + at(1) + ", state: {preference: 'auto'}}");  // the effective tag alone changed
    emit(control_, "DisplayLanguageStateChange", "{revision: " + at(2) + ", state: {preference: 'de-DE'}}");
    // This has the same revision as the preference event before it and is still delivered, because
    // each watch compares only with its own cursor.
    emit(control_, "DisplayLanguageChange", "{revision: " + at(2) + ", effective: 'de-DE'}");
    EXPECT_EQ(seen(control_), "l=de-DE,e=de-DE");
}

TEST_F(PreferenceWatches, SettersRefuseWhatTheParsersRefuse) {
    // Words are matched by exact case, and other values are turned into text first: 2 is refused
    // as '2', while an object whose toString gives 'dark' is accepted. If toString throws, the
    // answer is a conversion error without the 1002 code. In the expected text the one lone
    // surrogate shows up as three replacement characters.
    const std::pair<std::string, std::string> cases[] = {
        {"ov.host.control.appearance.setPreference('Dark')",
         "err:1002:appearance: expected auto, light, or dark; received 'Dark'"},
        {"ov.host.control.appearance.setPreference(2)", "err:1002:appearance: expected auto, light, or dark; received '2'"},
        {"ov.host.control.displayLanguage.setPreference('  ')", "err:1002:language tag must not be empty"},
        {"ov.host.control.displayLanguage.setPreference('auto-x')",
         "err:1002:invalid BCP-47 language tag 'auto-x': not a well-formed language tag"},
        // Control characters made visible, a lone surrogate replaced: the detail is there and valid.
        {"ov.host.control.displayLanguage.setPreference('\\u0000zz-\\uD800')",
         "err:1002:invalid BCP-47 language tag '\\x00zz-\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD': not a well-formed language tag"},
        {"ov.host.control.appearance.setPreference({toString() { return 'dark'; }})", "ok:undefined"},
        {"ov.host.control.appearance.setPreference({toString() { throw new Error('no text'); }})",
         "err:Expected JSValue to be type string, but got Object"},
    };
    // The calls run in the Control context, since the guest's has no ov.host.control.
    for (const auto& [call, expected] : cases) EXPECT_EQ(settle_control(call), expected) << call;
    // A 100 kB input is not echoed back whole.
    for (const auto* setter : {"displayLanguage", "appearance"}) {
        const auto answer =
            settle_control(std::string("ov.host.control.") + setter + ".setPreference('x'.repeat(100000))");
        // The answer is cut to 80 characters for the failure output, so a full echo would not
        // flood the log.
        EXPECT_TRUE(answer.starts_with("err:1002:")) << answer.substr(0, 80);
        EXPECT_LT(answer.size(), 400u) << setter;
        // The shortened echo ends with an ellipsis and the input's full length, so the caller can
        // still see how large it was.
        EXPECT_NE(answer.find("\u2026 (100000 bytes)"), std::string::npos) << answer;
    }
    // A word the parser takes reaches the store.
    EXPECT_EQ(settle_control("ov.host.control.appearance.setPreference('dark')"), "ok:undefined");
    // A guest has no control namespace, and its members refuse it all the same.
    EXPECT_EQ(read(context_, "typeof ov.host.control"), "undefined");
}

}  // namespace
}  // namespace orvane::logic
