/*
 * Checks how user_locale_name turns the POSIX locale variables into a name such as "de-DE", using
 * a map in place of the real environment. Each case gives the variables and the expected name;
 * values that yield no locale name must give "en-US".
 */
#include "ostrel/pal/locale.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using Env = std::map<std::string, std::string>;

std::string locale_of(const Env& env) {
    // A missing key gives nullopt while an empty value gives an empty string, so the cases can
    // tell unset from empty.
    return ostrel::pal::user_locale_name([&](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
}

TEST(UserLocaleName, ConvertsTheDecidingVariable) {
    struct Case {
        Env env;
        const char* expected;
    };
    // Codeset and modifier are cut off and the underscore becomes a hyphen: "sr_RS.UTF-8@latin" is
    // reduced to "sr_RS", then written "sr-RS".
    const Case cases[] = {
        {{}, "en-US"},
        {{{"LANG", "en_US.UTF-8"}}, "en-US"},
        {{{"LANG", "de_DE@euro"}}, "de-DE"},
        {{{"LANG", "sr_RS.UTF-8@latin"}}, "sr-RS"},
        {{{"LANG", "fr"}}, "fr"},
        {{{"LANG", "zh_CN.GB18030"}}, "zh-CN"},
        {{{"LANG", "C"}}, "en-US"},
        {{{"LANG", "C.UTF-8"}}, "en-US"},
        {{{"LANG", "POSIX"}}, "en-US"},
        {{{"LANG", ".UTF-8"}}, "en-US"},
        {{{"LANG", "/usr/share/locale/x"}}, "en-US"},
        {{{"LANG", "en__US"}}, "en-US" /* empty subtag: not a locale name */},
        {{{"LANG", "1en_US"}}, "en-US"},
        // Precedence: LC_ALL, then LC_MESSAGES, then LANG; empty counts as unset.
        {{{"LC_ALL", "ja_JP.UTF-8"}, {"LC_MESSAGES", "ko_KR"}, {"LANG", "de_DE"}}, "ja-JP"},
        {{{"LC_ALL", ""}, {"LC_MESSAGES", "ko_KR"}, {"LANG", "de_DE"}}, "ko-KR"},
        {{{"LC_MESSAGES", ""}, {"LANG", "pt_BR.UTF-8"}}, "pt-BR"},
        // A set "C" decides; LANG is not consulted.
        {{{"LC_ALL", "C"}, {"LANG", "de_DE"}}, "en-US"},
    };
    for (const auto& c : cases) {
        // Spells out the variables, since the expected name alone would not identify a failing
        // case.
        std::string desc;
        for (const auto& [k, v] : c.env) desc += k + "=" + v + " ";
        EXPECT_EQ(locale_of(c.env), c.expected) << desc;
    }
}

}  // namespace
