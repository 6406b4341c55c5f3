/*
 * Decides by example which surface gets the keyboard, with plain sets and a map standing in for
 * the live surfaces. The remembered key wins while it qualifies; otherwise another attached key
 * with a handler is chosen, or nothing. The remembered key and the installed sources live outside
 * the test objects, so the order of the calls matters.
 */
#include <orvane/windows/chrome/focus.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace orvane::windows::chrome {
namespace {

struct FakeSources : KeyboardFocusSources {
    std::set<std::string, std::less<>> attached;
    std::map<std::string, int, std::less<>> records;
    std::set<std::string, std::less<>> handlers;
    bool is_attached(std::string_view key) const override { return attached.contains(key); }
    bool has_surface_record(std::string_view key) const override { return records.contains(key); }
    std::vector<std::string> surface_record_keys() const override {
        std::vector<std::string> keys;
        for (const auto& [key, _] : records) keys.push_back(key);
        return keys;
    }
    bool has_key_handler(std::string_view key) const override { return handlers.contains(key); }
};

TEST(KeyboardFocus, RememberedKeyWhileItQualifies) {
    FakeSources s;
    s.attached = {"a", "b"};
    s.records = {{"a", 0}, {"b", 0}};
    s.handlers = {"a", "b"};
    remember_keyboard_focus_key("b");
    EXPECT_EQ(keyboard_focus_key(s), "b");
    // Detached: another attached surface with a handler takes the keys.
    s.attached.erase("b");
    forget_keyboard_focus_key("b");
    EXPECT_EQ(keyboard_focus_key(s), "a");
    forget_keyboard_focus_key("a");  // not the remembered one: nothing changes
    s.attached.insert("b");
    EXPECT_EQ(keyboard_focus_key(s), "a");  // "b" was forgotten
}

TEST(KeyboardFocus, NoAttachedSurfaceWithAHandler) {
    FakeSources s;
    s.attached = {"a"};
    s.records = {{"a", 0}, {"b", 0}};
    // Neither key meets both conditions: "a" is attached without a handler and "b" has a handler
    // without being attached, so remembering "a" does not help it.
    s.handlers = {"b"};
    remember_keyboard_focus_key("a");
    EXPECT_EQ(keyboard_focus_key(s), std::nullopt);
    EXPECT_EQ(keyboard_focus_key(), std::nullopt);  // no sources installed
    // A copy is installed, so attaching "b" to it leaves `s` as it was.
    auto installed = std::make_shared<FakeSources>(s);
    installed->attached.insert("b");
    install_keyboard_focus_sources(installed);
    EXPECT_EQ(keyboard_focus_key(), "b");
}

}  // namespace
}  // namespace orvane::windows::chrome
