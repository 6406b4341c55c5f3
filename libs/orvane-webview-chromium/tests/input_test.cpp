// Input through the DevTools protocol on a real page: events arrive trusted,
// elements are scrolled into view, and the helper's refusals read as designed.
#include "orvane/webview/testing/chromium_fixture.h"

#include <orvane/webview/input.h>

namespace orvane::webview::testing {
namespace {

constexpr std::string_view kInputPage = R"(<!doctype html><html><body style="margin:0">
<button id="near" style="width:120px;height:40px">near</button>
<input id="text" style="width:200px">
<input id="other" value="old value" style="width:200px">
<div id="editable" contenteditable="true">old</div>
<div id="plain">plain</div>
<button id="hidden" style="display:none">hidden</button>
<button id="locked" aria-disabled="true">locked</button>
<div style="height:3000px"></div>
<button id="far" style="width:120px;height:40px">far</button>
<script>
  window.events = [];
  const record = (e) => window.events.push({type: e.type, id: e.target.id, trusted: e.isTrusted, key: e.key || null});
  for (const id of ["near", "far", "hidden", "locked"]) document.getElementById(id).addEventListener("click", record);
  document.getElementById("text").addEventListener("keydown", record);
</script></body></html>)";

class InputTest : public ChromiumTest {
protected:
    void SetUp() override {
        ChromiumTest::SetUp();
        if (IsSkipped()) return;
        view = create(WebViewBuilder(unique_webtag("input")));
        ASSERT_TRUE(view);
        ASSERT_TRUE(view->load_html({std::string(kInputPage), "https://input.test/", std::nullopt}).has_value());
        ASSERT_TRUE(wait_for_value(view, "document.readyState === 'complete' && !!window.events", true));
    }

    nlohmann::json events() { return eval(view, "window.events").value_or(nlohmann::json()); }

    std::shared_ptr<WebViewSession> view;
};

TEST_F(InputTest, ClickingAnElementSendsTrustedEvents) {
    auto clicked = run_awaitable(click(view->address(), "#near", std::nullopt, false));
    ASSERT_TRUE(clicked.has_value()) << to_string(clicked.error());
    ASSERT_TRUE(wait_for_value(view, "window.events.length", 1));
    EXPECT_EQ(events()[0], (nlohmann::json{{"type", "click"}, {"id", "near"}, {"trusted", true}, {"key", nullptr}}));
}

TEST_F(InputTest, AFarElementIsScrolledIntoViewBeforeItIsClicked) {
    auto clicked = run_awaitable(click(view->address(), "#far", std::nullopt, false));
    ASSERT_TRUE(clicked.has_value()) << to_string(clicked.error());
    ASSERT_TRUE(wait_for_value(view, "window.events.length", 1));
    EXPECT_EQ(events()[0]["id"], "far");
    EXPECT_EQ(events()[0]["trusted"], true);
    EXPECT_EQ(eval(view, "window.scrollY > 2000"), nlohmann::json(true));
}

TEST_F(InputTest, TypingAndKeysReachTheFocusedInput) {
    auto typed = run_awaitable(type_text(view->address(), "#text", std::nullopt, "héllo", false));
    ASSERT_TRUE(typed.has_value()) << to_string(typed.error());
    EXPECT_EQ(eval(view, "document.getElementById('text').value"), nlohmann::json("héllo"));

    auto pressed = run_awaitable(press(view->address(), " Enter ", std::string("#text"), std::nullopt));
    ASSERT_TRUE(pressed.has_value()) << to_string(pressed.error());
    ASSERT_TRUE(wait_for_value(view, "window.events.length", 1));
    EXPECT_EQ(events()[0], (nlohmann::json{{"type", "keydown"}, {"id", "text"}, {"trusted", true}, {"key", "Enter"}}));

    auto filled = run_awaitable(fill(view->address(), "#text", std::nullopt, "new", false));
    ASSERT_TRUE(filled.has_value()) << to_string(filled.error());
    EXPECT_EQ(eval(view, "document.getElementById('text').value"), nlohmann::json("new"));
}

// Each fill starts with the focus and the caret in another field: the
// select-all must come after the click has moved them, or it selects the
// wrong field's text and the new text is added to the old.
TEST_F(InputTest, FillingAFieldWithoutFocusReplacesItsWholeText) {
    ASSERT_EQ(eval(view, "document.getElementById('text').focus(), document.activeElement.id"), nlohmann::json("text"));
    for (int round = 0; round < 10; ++round) {
        const std::string text = "round " + std::to_string(round);
        for (const char* field : {"#other", "#editable"}) {
            auto filled = run_awaitable(fill(view->address(), field, std::nullopt, text, false));
            ASSERT_TRUE(filled.has_value()) << field << ": " << to_string(filled.error());
        }
        EXPECT_EQ(eval(view, "document.getElementById('other').value"), nlohmann::json(text));
        EXPECT_EQ(eval(view, "document.getElementById('editable').textContent"), nlohmann::json(text));
    }
}

TEST_F(InputTest, ForcedActionsAndTheirRefusals) {
    EXPECT_TRUE(run_awaitable(click(view->address(), "#hidden", std::nullopt, true)).has_value());
    ASSERT_TRUE(wait_for_value(view, "window.events.length", 1));

    auto locked = run_awaitable(click(view->address(), "#locked", std::nullopt, true));
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(to_string(locked.error()), "Element not interactable: not enabled");

    EXPECT_TRUE(run_awaitable(fill(view->address(), "#editable", std::nullopt, "replaced", true)).has_value());
    EXPECT_EQ(eval(view, "document.getElementById('editable').textContent"), nlohmann::json("replaced"));
    auto plain = run_awaitable(fill(view->address(), "#plain", std::nullopt, "x", true));
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(to_string(plain.error()), "Element not interactable: not editable");
}

TEST_F(InputTest, MissingAndUnusableElementsFailAsDesigned) {
    auto missing = run_awaitable(click(view->address(), "#missing", std::nullopt, false));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(to_string(missing.error()), "Element not found: Element not found: #missing");

    auto beyond = run_awaitable(query_input_element_box(view->address(), "button", 10));
    ASSERT_FALSE(beyond.has_value());
    EXPECT_EQ(beyond.error().kind, WebViewInputError::Kind::ElementNotFound);

    auto not_editable = run_awaitable(type_text(view->address(), "#near", std::nullopt, "x", false));
    ASSERT_FALSE(not_editable.has_value());
    EXPECT_EQ(to_string(not_editable.error()), "Element not interactable: Element is not editable: #near");

    auto hidden = run_awaitable(click(view->address(), "#hidden", std::nullopt, false));
    ASSERT_FALSE(hidden.has_value());
    EXPECT_EQ(to_string(hidden.error()), "Element not interactable: Element not visible: #hidden");
}

}  // namespace
}  // namespace orvane::webview::testing
