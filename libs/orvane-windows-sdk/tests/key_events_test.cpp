// What a key press hands to mini-app key listeners: its event object, and
// nothing typed into a text field.
#include "host/key_events.h"

#include <gtest/gtest.h>
#include <ostrel/winsys/edit.h>
#include <ostrel/winsys/testing/winsys_fixture.h>

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using KeyEvents = ws::testing::WinsysTest;

// Checks the two steps of handing a key press to mini-apps: whether the window it is meant for
// lets it through, and the JSON text built from it. A null handle and a plain window let the key
// pass, while an edit control holds it back. The edit class has to be registered before the field
// can be created from it.
TEST_F(KeyEvents, AKeyTypedIntoATextFieldIsNotPublished) {
    ASSERT_TRUE(ws::register_edit_class());
    const ws::Hwnd window = make_window(ws::Rect::from_xywh(0, 0, 200, 100));
    ws::CreateParams p;
    p.class_name = std::string(ws::kEditClass);
    p.style = ws::WS_CHILD | ws::WS_VISIBLE;
    p.width = 100;
    p.height = 20;
    p.parent = window;
    const auto field = ws::create_window(p);
    ASSERT_TRUE(field);
    EXPECT_TRUE(key_reaches_mini_apps(ws::Hwnd::Null));
    EXPECT_TRUE(key_reaches_mini_apps(window));
    EXPECT_FALSE(key_reaches_mini_apps(*field));
}

// Payloads are compared as exact text, so member order and spacing count. The flags after the key
// code are one that the payload does not carry, then repeat, alt, ctrl and shift. Shift changes
// `key` but not `keyCode`: '1' stays 49 and reads "!". A code without a name, such as 0xAD (173),
// still yields a payload, with "Unidentified".
TEST(KeyEventPayload, NamesTheKeyAndTheModifiers) {
    struct Case {
        ws::KeyEvent event;
        const char* expected;
    } cases[] = {
        {{'A', true, false, false, false, false}, R"({"keyCode":65,"key":"a","repeat":false,"altKey":false,"ctrlKey":false,"shiftKey":false})"},
        {{'A', true, true, false, false, true}, R"({"keyCode":65,"key":"A","repeat":true,"altKey":false,"ctrlKey":false,"shiftKey":true})"},
        {{'1', false, false, false, false, true}, R"({"keyCode":49,"key":"!","repeat":false,"altKey":false,"ctrlKey":false,"shiftKey":true})"},
        {{ws::VK_RETURN, true, false, false, true, false}, R"({"keyCode":13,"key":"Enter","repeat":false,"altKey":false,"ctrlKey":true,"shiftKey":false})"},
        {{ws::VK_F1 + 11, true, false, true, false, false}, R"({"keyCode":123,"key":"F12","repeat":false,"altKey":true,"ctrlKey":false,"shiftKey":false})"},
        {{ws::VK_SPACE, true, false, false, false, false}, R"({"keyCode":32,"key":" ","repeat":false,"altKey":false,"ctrlKey":false,"shiftKey":false})"},
        {{0xAD, true, false, false, false, false}, R"({"keyCode":173,"key":"Unidentified","repeat":false,"altKey":false,"ctrlKey":false,"shiftKey":false})"},
    };
    for (const auto& c : cases) EXPECT_EQ(key_event_payload(c.event), c.expected) << c.event.vk;
}

}  // namespace
}  // namespace orvane::windows
