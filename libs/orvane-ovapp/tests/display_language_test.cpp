// The display-language state: which tags it takes, and that text resolution
// follows every change of the language in force.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/core/manifest_loading.h"

using namespace orvane::ovapp;

namespace {

// Feeds a table of tags to the validator, then drives the shared display-language state through a
// preference, a system locale and a session override. The second test reads the language back
// after each step, and its steps build on one another, so adding or moving one changes the later
// expectations. It finishes by setting the language it found at the start, because the state
// outlives the test.
TEST(DisplayLanguage, TagsAreCheckedAsThePreferenceStoreChecksThem) {
    struct Case {
        const char* input;
        std::optional<std::string> canonical;  // none: refused with `error`
        const char* error;
    };
    // Accepted tags are trimmed and brought to canonical case, and the outdated "iw" becomes "he".
    // Refusals quote the trimmed input. "abcd" fails on its form, while "qq-US" is well formed but
    // names no registered language, hence the different messages.
    const Case cases[] = {
        {"EN-us", "en-US", ""},
        {"  zh-hant-tw\t", "zh-Hant-TW", ""},
        {"iw", "he", ""},
        {"   ", std::nullopt, "language tag must not be empty"},
        {" AuTo ", std::nullopt, "'auto' is reserved for the automatic display-language preference"},
        {" en_US ", std::nullopt, "invalid BCP-47 language tag 'en_US': not a well-formed language tag"},
        {"abcd", std::nullopt, "invalid BCP-47 language tag 'abcd': not a well-formed language tag"},
        // Registry validity from ICU's data.
        {"es-419", "es-419", ""},
        {"sr-latn-rs", "sr-Latn-RS", ""},
        {"yue-HK", "yue-HK", ""},
        {"de-CH-1996", "de-CH-1996", ""},
        {"qq-US", std::nullopt, "invalid BCP-47 language tag 'qq-US': unknown language subtag 'qq'"},
        {"en-Abcd", std::nullopt, "invalid BCP-47 language tag 'en-Abcd': unknown script subtag 'Abcd'"},
        {" en-QQ ", std::nullopt, "invalid BCP-47 language tag 'en-QQ': unknown region subtag 'QQ'"},
    };
    for (const auto& c : cases) {
        const auto result = validate_language_tag(c.input);
        if (c.canonical) {
            ASSERT_TRUE(result.has_value()) << c.input << ": " << result.error().message;
            EXPECT_EQ(*result, *c.canonical) << c.input;
        } else {
            ASSERT_FALSE(result.has_value()) << c.input;
            EXPECT_EQ(result.error(), OvAppError::invalid_parameter(c.error)) << c.input;
        }
    }
    // System locales take a more lenient path: the underscore and the charset suffix are accepted
    // here, though the validator refuses "en_US".
    EXPECT_EQ(normalize_system_locale("zh_CN.UTF-8"), "zh-CN");
    EXPECT_FALSE(normalize_system_locale("POSIX").has_value());
}

TEST(DisplayLanguage, TextResolutionFollowsTheLanguageInForce) {
    const auto before = current_display_language();

    ASSERT_TRUE(init_display_language(std::string("DE-de"), "fr_FR.UTF-8"));
    EXPECT_EQ(current_display_language(), "de-DE");
    auto [state, revision] = current_display_language_state();
    EXPECT_EQ(state.effective_source, DisplayLanguageSource::Preference);

    // An empty override is not the same as no override. It sets the preference aside and follows
    // the system locale, giving fr-FR; the reset further down brings de-DE back.
    set_display_language_session_override(std::nullopt);
    EXPECT_EQ(current_display_language(), "fr-FR");
    set_display_language_session_override(std::string("ja-JP"));
    EXPECT_EQ(current_display_language(), "ja-JP");
    reset_display_language_override();
    EXPECT_EQ(current_display_language(), "de-DE");
    // One step for each of the three calls since the revision was read: the empty override, ja-JP
    // and the reset.
    EXPECT_EQ(current_display_language_state().second, revision + 3);

    // A refused preference changes nothing.
    EXPECT_FALSE(init_display_language(std::string("en_US"), "C"));
    EXPECT_EQ(current_display_language(), "de-DE");

    // "auto" and an unusable locale leave the fallback.
    ASSERT_TRUE(init_display_language(std::string(" Auto"), "C"));
    EXPECT_EQ(current_display_language(), "en-US");
    // The state says System because no preference is in force; the snapshot below goes further and
    // says Fallback, as the locale "C" yielded no language.
    EXPECT_EQ(current_display_language_state().first.effective_source, DisplayLanguageSource::System);
    EXPECT_EQ(display_language_snapshot(),
              (DisplayLanguageSnapshot{"en-US", std::nullopt, EffectiveLanguageSource::Fallback}));
    ASSERT_TRUE(init_display_language(std::nullopt, "fr_FR.UTF-8"));
    EXPECT_EQ(display_language_snapshot(),
              (DisplayLanguageSnapshot{"fr-FR", std::string("fr-FR"), EffectiveLanguageSource::System}));

    set_display_language(before);
}

}  // namespace
