// A page's keys as the engine's key events: the DOM names and modifiers the
// engine acts on, which characters type nothing, and the keys a browser
// window takes before its page.
#include "composition/key_translation.h"

#include <gtest/gtest.h>
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/winsys/window_system.h>

#include <string>

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using KeyKind = SurfaceKeyKind;

const KeyModifiers kNoKeys{}, kCtrlKey{true, false, false}, kShiftKey{false, true, false}, kAltKey{false, false, true},
    kCtrlShiftKeys{true, true, false}, kAltGrKeys{true, false, true};

class KeyTranslationTest : public ws::testing::WinsysTest {};

TEST_F(KeyTranslationTest, KeysBecomeTheEnginesEvents) {
    struct Case {
        SurfaceKey key;
        const char* expected;  // the event's JSON; empty: no event
    };
    const Case cases[] = {
        // Tab and Shift+Tab move the focus by the key's name; they never type.
        {{KeyKind::Down, ws::VK_TAB, kNoKeys},
         R"({"type":"rawKeyDown","modifiers":0,"key":"Tab","code":"Tab","windowsVirtualKeyCode":9,"nativeVirtualKeyCode":9})"},
        {{KeyKind::Down, ws::VK_TAB, kShiftKey},
         R"({"type":"rawKeyDown","modifiers":8,"key":"Tab","code":"Tab","windowsVirtualKeyCode":9,"nativeVirtualKeyCode":9})"},
        {{KeyKind::Char, '\t', kNoKeys}, ""},
        {{KeyKind::Char, '\t', kShiftKey}, ""},
        {{KeyKind::Up, ws::VK_TAB, kNoKeys},
         R"({"type":"keyUp","modifiers":0,"key":"Tab","code":"Tab","windowsVirtualKeyCode":9,"nativeVirtualKeyCode":9})"},
        // Return activates and breaks lines by its character.
        {{KeyKind::Down, ws::VK_RETURN, kNoKeys},
         R"({"type":"rawKeyDown","modifiers":0,"key":"Enter","code":"Enter","windowsVirtualKeyCode":13,"nativeVirtualKeyCode":13})"},
        {{KeyKind::Char, '\r', kNoKeys}, R"({"type":"char","modifiers":0,"text":"\r","unmodifiedText":"\r","key":"Enter"})"},
        // Space: its key is the space, and its character scrolls or presses.
        {{KeyKind::Down, ws::VK_SPACE, kNoKeys},
         R"({"type":"rawKeyDown","modifiers":0,"key":" ","code":"Space","windowsVirtualKeyCode":32,"nativeVirtualKeyCode":32})"},
        {{KeyKind::Char, ' ', kNoKeys}, R"({"type":"char","modifiers":0,"text":" ","unmodifiedText":" ","key":" "})"},
        // Letters by what they type; Ctrl+A selects and types nothing.
        {{KeyKind::Down, 'A', kNoKeys},
         R"({"type":"rawKeyDown","modifiers":0,"key":"a","code":"KeyA","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":65})"},
        {{KeyKind::Down, 'A', kShiftKey},
         R"({"type":"rawKeyDown","modifiers":8,"key":"A","code":"KeyA","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":65})"},
        {{KeyKind::Down, 'A', kCtrlKey},
         R"({"type":"rawKeyDown","modifiers":2,"key":"a","code":"KeyA","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":65})"},
        {{KeyKind::Char, 0x01, kCtrlKey}, ""},
        {{KeyKind::Char, 'a', kCtrlKey}, ""},
        {{KeyKind::Down, 'Z', kCtrlShiftKeys},
         R"({"type":"rawKeyDown","modifiers":10,"key":"Z","code":"KeyZ","windowsVirtualKeyCode":90,"nativeVirtualKeyCode":90})"},
        {{KeyKind::Char, 'a', kNoKeys}, R"({"type":"char","modifiers":0,"text":"a","unmodifiedText":"a","key":"a"})"},
        // AltGr (Ctrl+Alt) types.
        {{KeyKind::Char, U'\u00E9', kAltGrKeys}, R"({"type":"char","modifiers":0,"text":"é","unmodifiedText":"é","key":"é"})"},
        {{KeyKind::Char, U'\U0001F600', kNoKeys},
         R"({"type":"char","modifiers":0,"text":"😀","unmodifiedText":"😀","key":"😀"})"},
        // Control characters type nothing: Escape, Backspace, DEL.
        {{KeyKind::Char, 27, kNoKeys}, ""},
        {{KeyKind::Char, 8, kNoKeys}, ""},
        {{KeyKind::Char, 0x7F, kNoKeys}, ""},
        // The scrolling and editing keys by name.
        {{KeyKind::Down, ws::VK_NEXT, kNoKeys},
         R"({"type":"rawKeyDown","modifiers":0,"key":"PageDown","code":"PageDown","windowsVirtualKeyCode":34,"nativeVirtualKeyCode":34})"},
        {{KeyKind::Down, ws::VK_HOME, kCtrlKey},
         R"({"type":"rawKeyDown","modifiers":2,"key":"Home","code":"Home","windowsVirtualKeyCode":36,"nativeVirtualKeyCode":36})"},
        {{KeyKind::Down, ws::VK_ESCAPE, kNoKeys},
         R"({"type":"rawKeyDown","modifiers":0,"key":"Escape","code":"Escape","windowsVirtualKeyCode":27,"nativeVirtualKeyCode":27})"},
        {{KeyKind::Down, ws::VK_LEFT, kAltKey},
         R"({"type":"rawKeyDown","modifiers":1,"key":"ArrowLeft","code":"ArrowLeft","windowsVirtualKeyCode":37,"nativeVirtualKeyCode":37})"},
        {{KeyKind::Down, ws::VK_F1 + 11, kNoKeys},
         R"({"type":"rawKeyDown","modifiers":0,"key":"F12","code":"F12","windowsVirtualKeyCode":123,"nativeVirtualKeyCode":123})"},
        // Punctuation by its place and the character the layout gives it.
        {{KeyKind::Down, ws::VK_OEM_PLUS, kShiftKey},
         R"({"type":"rawKeyDown","modifiers":8,"key":"+","code":"Equal","windowsVirtualKeyCode":187,"nativeVirtualKeyCode":187})"},
        {{KeyKind::Down, '1', kShiftKey},
         R"({"type":"rawKeyDown","modifiers":8,"key":"!","code":"Digit1","windowsVirtualKeyCode":49,"nativeVirtualKeyCode":49})"},
        // Modifiers and the number pad say where they are.
        {{KeyKind::Down, ws::VK_SHIFT, kShiftKey},
         R"({"type":"rawKeyDown","modifiers":8,"key":"Shift","code":"ShiftLeft","windowsVirtualKeyCode":16,"nativeVirtualKeyCode":16,"location":1})"},
        {{KeyKind::Down, 0x65, kNoKeys},
         R"({"type":"rawKeyDown","modifiers":0,"key":"5","code":"Numpad5","windowsVirtualKeyCode":101,"nativeVirtualKeyCode":101,"isKeypad":true,"location":3})"},
        // A held key repeats.
        {{KeyKind::Down, ws::VK_DOWN, kNoKeys, true},
         R"({"type":"rawKeyDown","modifiers":0,"key":"ArrowDown","code":"ArrowDown","windowsVirtualKeyCode":40,"nativeVirtualKeyCode":40,"autoRepeat":true})"},
        {{KeyKind::Down, 0xFF, kNoKeys},
         R"({"type":"rawKeyDown","modifiers":0,"key":"Unidentified","windowsVirtualKeyCode":255,"nativeVirtualKeyCode":255})"},
    };
    for (const auto& c : cases) {
        const auto event = engine_key_event(c.key);
        const std::string got = event ? event->dump() : std::string();
        EXPECT_EQ(got, c.expected) << "kind " << int(c.key.kind) << " code " << std::hex << c.key.code;
    }
}

TEST(BrowserKeys, ReloadHistoryFindZoomAndDeveloperToolsKeysAreTheBrowsers) {
    constexpr std::uint32_t kF5 = ws::VK_F1 + 4;
    struct Case {
        std::uint32_t vk;
        KeyModifiers mods;
        std::optional<BrowserKey> key;
    };
    const Case cases[] = {
        {kF5, kNoKeys, BrowserKey::Reload},     {kF5, kShiftKey, BrowserKey::Reload},  {kF5, kCtrlKey, std::nullopt},
        {'R', kCtrlKey, BrowserKey::Reload},     {'R', kCtrlShiftKeys, BrowserKey::Reload}, {'R', kNoKeys, std::nullopt},
        {'R', kAltGrKeys, std::nullopt},          {0xA8, kNoKeys, BrowserKey::Reload},
        {ws::VK_LEFT, kAltKey, BrowserKey::Back}, {ws::VK_RIGHT, kAltKey, BrowserKey::Forward},
        {ws::VK_LEFT, kNoKeys, std::nullopt},   {ws::VK_LEFT, kAltGrKeys, std::nullopt},
        {0xA6, kNoKeys, BrowserKey::Back},      {0xA7, kNoKeys, BrowserKey::Forward},
        {ws::VK_TAB, kCtrlKey, std::nullopt},
        // The window's own find bar and zoom; a plain F or Ctrl+Shift+F is the page's.
        {'F', kCtrlKey, BrowserKey::Find},       {'F', kNoKeys, std::nullopt},          {'F', kCtrlShiftKeys, std::nullopt},
        {'F', kAltGrKeys, std::nullopt},          {ws::VK_F1 + 2, kNoKeys, BrowserKey::Find},
        {ws::VK_F1 + 2, kShiftKey, BrowserKey::Find}, {'G', kCtrlKey, BrowserKey::Find}, {'G', kCtrlShiftKeys, BrowserKey::Find},
        {ws::VK_OEM_PLUS, kCtrlKey, BrowserKey::Zoom}, {ws::VK_OEM_PLUS, kCtrlShiftKeys, BrowserKey::Zoom},
        {ws::VK_OEM_MINUS, kCtrlKey, BrowserKey::Zoom}, {'0', kCtrlKey, BrowserKey::Zoom}, {0x6B, kCtrlKey, BrowserKey::Zoom},
        {0x60, kCtrlKey, BrowserKey::Zoom},       {ws::VK_OEM_PLUS, kNoKeys, std::nullopt}, {'0', kAltGrKeys, std::nullopt},
        // The developer tools; Ctrl+I alone and Shift+F12 are the page's.
        {ws::VK_F12, kNoKeys, BrowserKey::DeveloperTools}, {'I', kCtrlShiftKeys, BrowserKey::DeveloperTools},
        {'I', kCtrlKey, std::nullopt},            {ws::VK_F12, kShiftKey, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(match_browser_key(c.vk, c.mods), c.key) << std::hex << c.vk << " ctrl " << c.mods.ctrl << " shift "
                                                          << c.mods.shift << " alt " << c.mods.alt;
    // The keypad's zoom keys are pressed in the window as the main keys'.
    EXPECT_EQ(window_key_code(0x6B), std::uint32_t(ws::VK_OEM_PLUS));
    EXPECT_EQ(window_key_code(0x6D), std::uint32_t(ws::VK_OEM_MINUS));
    EXPECT_EQ(window_key_code(0x60), std::uint32_t('0'));
    EXPECT_EQ(window_key_code('F'), std::uint32_t('F'));
}

}  // namespace
}  // namespace orvane::windows
