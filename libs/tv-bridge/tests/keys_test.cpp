// Remote-control key names: aliases, normalisation, the refusal text, and the
// wire values of each key.
#include "ostrel/tv/bridge/keys.h"

#include <gtest/gtest.h>

namespace ostrel::tv::bridge {
namespace {

constexpr std::string_view kExpected =
    " (expected one of: up, down, left, right, enter, back, home, menu, volumeup, volumedown, power)";

TEST(TvKeyTest, NamesAndAliasesSelectTheirKey) {
    struct Case {
        const char* name;
        TvKey key;
    };
    const Case cases[] = {
        {"up", TvKey::Up},
        {"DOWN", TvKey::Down},
        {"Left", TvKey::Left},
        {"right", TvKey::Right},
        {"OK", TvKey::Enter},
        {" Select ", TvKey::Enter},
        {"CENTER", TvKey::Enter},
        {"enter", TvKey::Enter},
        {"return", TvKey::Back},
        {"Esc", TvKey::Back},
        {"back", TvKey::Back},
        {"home", TvKey::Home},
        {"menu", TvKey::Menu},
        {"Volume_Up", TvKey::VolumeUp},
        {"vol-up", TvKey::VolumeUp},
        {"V+", TvKey::VolumeUp},
        {"+", TvKey::VolumeUp},
        {"volume up", TvKey::VolumeUp},
        {"volume down", TvKey::VolumeDown},
        {"VolDown", TvKey::VolumeDown},
        {"v-", TvKey::VolumeDown},
        {"-", TvKey::VolumeDown},
        {" - ", TvKey::VolumeDown},
        {"p w r", TvKey::Power},
        {"P-W-R", TvKey::Power},
        {"power", TvKey::Power},
        {"\xE2\x80\x83home\t", TvKey::Home},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = parse_tv_key(c.name);
        ASSERT_TRUE(key) << key.error().message;
        EXPECT_EQ(*key, c.key);
    }
}

TEST(TvKeyTest, UnknownNamesQuoteTheLowerCasedUntrimmedName) {
    const std::pair<const char*, const char*> cases[] = {
        {"escape", "escape"}, {"  Foo ", "  foo "}, {"", ""}, {"   ", "   "}, {"--", "--"}, {"Übung", "Übung"},
    };
    for (const auto& [name, quoted] : cases) {
        SCOPED_TRACE(name);
        auto key = parse_tv_key(name);
        ASSERT_FALSE(key);
        EXPECT_EQ(key.error().kind, TvErrorKind::InvalidArg);
        EXPECT_EQ(key.error().message, std::string("unknown key '") + quoted + "'" + std::string(kExpected));
    }
}

TEST(TvKeyTest, AHugeUnknownNameIsQuotedBounded) {
    auto key = parse_tv_key(std::string(100000, 'k'));
    ASSERT_FALSE(key);
    EXPECT_TRUE(key.error().message.starts_with("unknown key 'kkk")) << key.error().message.substr(0, 40);
    EXPECT_NE(key.error().message.find("\xe2\x80\xa6 (100000 bytes)'"), std::string::npos);
    EXPECT_LT(key.error().message.size(), 400u);
}

TEST(TvKeyTest, ListsStopAtTheFirstUnknownName) {
    const std::vector<std::string> good = {"up", "OK", "v-"};
    auto keys = parse_tv_keys(good);
    ASSERT_TRUE(keys);
    EXPECT_EQ(*keys, (std::vector<TvKey>{TvKey::Up, TvKey::Enter, TvKey::VolumeDown}));

    const std::vector<std::string> bad = {"up", "bogus", "nope"};
    auto refused = parse_tv_keys(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, std::string("unknown key 'bogus'") + std::string(kExpected));
}

TEST(TvKeyTest, CanonicalNamesAndAndroidCodes) {
    const std::tuple<TvKey, const char*, int> table[] = {
        {TvKey::Up, "up", 19},
        {TvKey::Down, "down", 20},
        {TvKey::Left, "left", 21},
        {TvKey::Right, "right", 22},
        {TvKey::Enter, "enter", 66},
        {TvKey::Back, "back", 4},
        {TvKey::Home, "home", 3},
        {TvKey::Menu, "menu", 82},
        {TvKey::VolumeUp, "volumeup", 24},
        {TvKey::VolumeDown, "volumedown", 25},
        {TvKey::Power, "power", 26},
    };
    for (const auto& [key, name, code] : table) {
        SCOPED_TRACE(name);
        EXPECT_EQ(tv_key_name(key), name);
        EXPECT_EQ(tv_key_android_code(key), code);
        EXPECT_EQ(parse_tv_key(tv_key_name(key)), key);
    }
}

}  // namespace
}  // namespace ostrel::tv::bridge
