// Input through the DevTools protocol: the key table, the helper's answers and
// the command sequences the element-level operations send.
#include <orvane/webview/input.h>

#include <orvane/webview/testing/webview_fixture.h>

#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>

namespace orvane::webview::testing {
namespace {

using Kind = WebViewCommandKind;

TEST(InputKeys, NamesMapToTheirRows) {
    struct Case {
        std::string_view name;
        std::optional<InputKey> row;
    };
    const Case cases[] = {
        {"enter", InputKey{"Enter", "Enter", 13}},   {"return", InputKey{"Enter", "Enter", 13}},
        {"space", InputKey{" ", "Space", 32}},       {"delete", InputKey{"Backspace", "Backspace", 8}},
        {"forwarddelete", InputKey{"Delete", "Delete", 46}}, {"esc", InputKey{"Escape", "Escape", 27}},
        {"down", InputKey{"ArrowDown", "ArrowDown", 40}},    {"Enter", std::nullopt},
        {"", std::nullopt},                          {"a", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(lookup_input_key(c.name), c.row) << c.name;
    EXPECT_EQ(key_text_for_code("Enter"), std::optional<std::string_view>("\r"));
    EXPECT_EQ(key_text_for_code("Tab"), std::optional<std::string_view>("\t"));
    EXPECT_EQ(key_text_for_code("Space"), std::optional<std::string_view>(" "));
    EXPECT_EQ(key_text_for_code("Home"), std::nullopt);
}

TEST(InputGeometry, CentringOffsetsAreClampedAndGuarded) {
    EXPECT_EQ(centered_offset_clamped(700, 600), 400);
    EXPECT_EQ(centered_offset_clamped(5000, 600), 900);
    EXPECT_EQ(centered_offset_clamped(-5000, 600), -900);
    EXPECT_EQ(centered_offset_clamped(NAN, 600), 0);
    EXPECT_EQ(centered_offset_clamped(700, 0), 0);
    EXPECT_EQ(centered_offset_clamped(700, INFINITY), 0);
}

TEST(InputHelperAnswer, DecodesObjectsAndArraysAndRefusesTheRest) {
    auto full = decode_input_helper_result(nlohmann::json::parse(
        R"({"ok":true,"count":2,"index":1,"centerX":10.5,"centerY":20,"viewportWidth":800,"viewportHeight":600,"visible":true,"editable":false,"left":3})"));
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(*full, (InputHelperElementResult{true, std::nullopt, 2, 1, 10.5, 20, 800, 600, true, false}));

    auto positional = decode_input_helper_result(nlohmann::json::parse(R"([false, "nope", 3])"));
    ASSERT_TRUE(positional.has_value());
    EXPECT_EQ(positional->error, std::optional<std::string>("nope"));
    EXPECT_EQ(positional->count, 3u);

    const auto missing = decode_input_helper_result(nlohmann::json::parse(R"({"count":1})"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, WebViewInputError::Kind::Platform);
    EXPECT_EQ(missing.error().text, "missing field `ok`");
    EXPECT_FALSE(decode_input_helper_result(nlohmann::json::parse(R"({"ok":true,"count":-1})")).has_value());
    EXPECT_FALSE(decode_input_helper_result(nlohmann::json::parse(R"({"ok":true,"visible":1})")).has_value());
    EXPECT_FALSE(decode_input_helper_result(nlohmann::json()).has_value());
}

TEST(InputErrors, DisplayTexts) {
    EXPECT_EQ(to_string(WebViewInputError{WebViewInputError::Kind::ElementNotFound, "x", {}}), "Element not found: x");
    EXPECT_EQ(to_string(WebViewInputError{WebViewInputError::Kind::Unsupported, "k", {}}), "Input unsupported: k");
    EXPECT_EQ(to_string(WebViewInputError{WebViewInputError::Kind::Destroyed, "", {}}),
              "WebView destroyed during input handling");
    WebViewInputError eval;
    eval.kind = WebViewInputError::Kind::Eval;
    eval.eval = {WebViewEvalError::Kind::Timeout, {}};
    EXPECT_EQ(to_string(eval), "JavaScript evaluation timed out");
}

// A web view whose scripts answer from a queue and whose DevTools calls are recorded.
class InputSequenceTest : public WebViewTest {
protected:
    void SetUp() override {
        WebViewTest::SetUp();
        view = create_view(WebViewBuilder(unique_webtag("input")));
        ASSERT_TRUE(view);
        engine->set_responder(Kind::EvaluateScript, [this](WebViewCommand& c) {
            auto& cmd = std::get<command::EvaluateScript>(c);
            std::lock_guard lock(mutex);
            scripts.push_back(cmd.expression);
            nlohmann::json answer = answers.empty() ? nlohmann::json() : answers.front();
            if (!answers.empty() && answers.size() > 1) answers.erase(answers.begin());
            cmd.reply.send(EvalResult(answer));
        });
        engine->set_responder(Kind::CallDevToolsMethod, [this](WebViewCommand& c) {
            auto& cmd = std::get<command::CallDevToolsMethod>(c);
            std::lock_guard lock(mutex);
            calls.emplace_back(cmd.method, nlohmann::json::parse(cmd.params));
            cmd.reply.send(std::string("{}"));
        });
    }

    // The helper's answer for an element with this geometry.
    static nlohmann::json box(double cx, double cy, bool visible, bool editable = true) {
        return {{"ok", true},           {"count", 1},          {"index", 0},          {"centerX", cx},
                {"centerY", cy},        {"viewportWidth", 800}, {"viewportHeight", 600}, {"visible", visible},
                {"editable", editable}};
    }

    std::vector<std::string> call_types() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& [method, params] : calls)
            out.push_back(method + ":" + (params.contains("type") ? params["type"].get<std::string>() : ""));
        return out;
    }

    std::shared_ptr<WebViewSession> view;
    std::mutex mutex;
    std::vector<nlohmann::json> answers;  // the last one repeats
    std::vector<std::string> scripts;
    std::vector<std::pair<std::string, nlohmann::json>> calls;
};

TEST_F(InputSequenceTest, KeysSendDownAndUpWithTheirText) {
    ASSERT_TRUE(run_awaitable(press(view->address(), "Enter", std::nullopt, std::nullopt)).has_value());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].second.dump(),
              R"({"code":"Enter","key":"Enter","nativeVirtualKeyCode":13,"text":"\r","type":"keyDown","windowsVirtualKeyCode":13})");
    EXPECT_EQ(calls[1].second["type"], "keyUp");
    EXPECT_FALSE(calls[1].second.contains("text"));

    calls.clear();
    ASSERT_TRUE(run_awaitable(press(view->address(), " HOME ", std::nullopt, std::nullopt)).has_value());
    EXPECT_EQ(call_types(), (std::vector<std::string>{"Input.dispatchKeyEvent:rawKeyDown", "Input.dispatchKeyEvent:keyUp"}));

    calls.clear();
    ASSERT_TRUE(run_awaitable(press(view->address(), "é", std::nullopt, std::nullopt)).has_value());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, "Input.insertText");
    EXPECT_EQ(calls[0].second["text"], "é");
}

TEST_F(InputSequenceTest, KeyRefusalsSendNothing) {
    auto unknown = run_awaitable(press(view->address(), "ab", std::nullopt, std::nullopt));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(to_string(unknown.error()), "Input unsupported: unsupported Windows key name");
    auto index_only = run_awaitable(press(view->address(), "a", std::nullopt, 1));
    ASSERT_FALSE(index_only.has_value());
    EXPECT_EQ(to_string(index_only.error()), "Platform input error: press index requires a selector");
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(scripts.empty());
}

TEST_F(InputSequenceTest, AnElementCentredButInvisibleFailsAfterOnePass) {
    answers = {box(400, 300, false)};
    auto r = run_awaitable(click(view->address(), "#zero", std::nullopt, false));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(to_string(r.error()), "Element not interactable: Element not visible: #zero");
    EXPECT_EQ(scripts.size(), 2u);  // one pass, then the final query
    EXPECT_TRUE(calls.empty());
    EXPECT_NE(scripts[0].find("window.__OrvaneInput.query_box(\"#zero\", null)"), std::string::npos);
}

TEST_F(InputSequenceTest, AFarElementIsWheeledAtMost900PixelsAPass) {
    answers = {box(400, 5000, false), box(400, 300, true)};
    ASSERT_TRUE(run_awaitable(click(view->address(), "#far", std::nullopt, false)).has_value());
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].second.dump(), R"({"deltaX":0.0,"deltaY":900.0,"type":"mouseWheel","x":400.0,"y":300.0})");
    EXPECT_EQ(call_types(), (std::vector<std::string>{"Input.dispatchMouseEvent:mouseWheel",
                                                      "Input.dispatchMouseEvent:mousePressed",
                                                      "Input.dispatchMouseEvent:mouseReleased"}));
    EXPECT_EQ(calls[1].second["buttons"], 1);
    EXPECT_EQ(calls[2].second["buttons"], 0);
}

TEST_F(InputSequenceTest, ClearingWithNoTextSelectsAllAndPressesBackspace) {
    answers = {box(10, 10, true)};
    ASSERT_TRUE(run_awaitable(type_text(view->address(), "#t", std::nullopt, "", true)).has_value());
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[1], "document.execCommand('selectAll')");
    EXPECT_EQ(call_types(), (std::vector<std::string>{"Input.dispatchMouseEvent:mousePressed",
                                                      "Input.dispatchMouseEvent:mouseReleased",
                                                      "Input.dispatchKeyEvent:rawKeyDown",
                                                      "Input.dispatchKeyEvent:keyUp"}));
    EXPECT_EQ(calls[2].second["key"], "Backspace");
}

// A fill of the field that has the keys: the helper's first look selects its
// text, and only the text follows; typing (no clear) or an unfocused field
// still clicks first.
TEST_F(InputSequenceTest, AFillOfTheFocusedFieldSendsNoPress) {
    auto focused = box(10, 10, true);
    focused["focused"] = true;
    focused["selected"] = true;
    answers = {focused};
    ASSERT_TRUE(run_awaitable(fill(view->address(), "#t", std::nullopt, "new", false)).has_value());
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find("window.__OrvaneInput.typing_box(\"#t\", null, true)"), std::string::npos);
    EXPECT_EQ(call_types(), (std::vector<std::string>{"Input.insertText:"}));

    calls.clear();
    scripts.clear();
    ASSERT_TRUE(run_awaitable(fill(view->address(), "#t", std::nullopt, "", false)).has_value());
    EXPECT_EQ(call_types(), (std::vector<std::string>{"Input.dispatchKeyEvent:rawKeyDown", "Input.dispatchKeyEvent:keyUp"}));

    calls.clear();
    scripts.clear();
    focused["selected"] = false;
    answers = {focused};
    ASSERT_TRUE(run_awaitable(type_text(view->address(), "#t", std::nullopt, "more", false)).has_value());
    EXPECT_EQ(call_types(), (std::vector<std::string>{"Input.dispatchMouseEvent:mousePressed",
                                                      "Input.dispatchMouseEvent:mouseReleased", "Input.insertText:"}));

    calls.clear();
    scripts.clear();
    answers = {box(10, 10, true)};
    ASSERT_TRUE(run_awaitable(fill(view->address(), "#t", std::nullopt, "new", false)).has_value());
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[1], "document.execCommand('selectAll')");
    EXPECT_EQ(call_types(), (std::vector<std::string>{"Input.dispatchMouseEvent:mousePressed",
                                                      "Input.dispatchMouseEvent:mouseReleased", "Input.insertText:"}));
}

TEST_F(InputSequenceTest, ActionScriptAnswersThatAreNoObjectMeanNotFound) {
    answers = {nlohmann::json()};
    auto r = run_awaitable(click(view->address(), "#x", std::nullopt, true));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(to_string(r.error()), "Element not found: input action failed");
    answers = {nlohmann::json{{"ok", false}, {"error", "element is obscured"}, {"interactable", false}}};
    r = run_awaitable(click(view->address(), "#x", std::nullopt, true));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(to_string(r.error()), "Element not interactable: element is obscured");
}

TEST(InputDrag, DragParamsCarryItemsAndFilesOnlyWhenThereAreSome) {
    EXPECT_EQ(drag_event_params("drop", 1, 2, {{"text/plain", "hi"}}, {"/tmp/a b.txt"}, 1, 8).dump(),
              R"({"type":"drop","x":1.0,"y":2.0,"data":{"items":[{"mimeType":"text/plain","data":"hi"}],)"
              R"("dragOperationsMask":1,"files":["/tmp/a b.txt"]},"modifiers":8})");
    EXPECT_FALSE(drag_event_params("dragEnter", 0, 0, {}, {}, 1, 0)["data"].contains("files"));
}

TEST_F(InputSequenceTest, TouchAndPenEventsCarryTheirContactsAndPointerTypeWithForceHeldToOneAndZero) {
    ASSERT_TRUE(run_awaitable(dispatch_touch_event(view->address(), "touchStart", {{10, 20, 3, 1.5}, {30, 40, 4, 0.25}}))
                    .has_value());
    ASSERT_TRUE(run_awaitable(dispatch_touch_event(view->address(), "touchEnd", {})).has_value());
    ASSERT_TRUE(run_awaitable(dispatch_pen_event(view->address(), "mousePressed", 5, 6, "left", 1, 1, std::nan("")))
                    .has_value());
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].first, "Input.dispatchTouchEvent");
    EXPECT_EQ(calls[0].second.dump(),
              R"({"touchPoints":[{"force":1.0,"id":3,"x":10.0,"y":20.0},{"force":0.25,"id":4,"x":30.0,"y":40.0}],"type":"touchStart"})");
    EXPECT_EQ(calls[1].second.dump(), R"({"touchPoints":[],"type":"touchEnd"})");
    EXPECT_EQ(calls[2].first, "Input.dispatchMouseEvent");
    EXPECT_EQ(calls[2].second["pointerType"], "pen");
    EXPECT_EQ(calls[2].second["force"], 0.0);
    EXPECT_EQ(calls[2].second["buttons"], 1);
}

TEST_F(InputSequenceTest, DevToolsFailuresBecomeInputErrorsAndAMissingMethodIsUnsupported) {
    engine->set_responder(Kind::CallDevToolsMethod, nullptr);
    engine->set_rule(Kind::CallDevToolsMethod, {RecordingEngine::Action::Fail, {}, WebViewError::web_view("gone")});
    auto r = run_awaitable(click_at(view->address(), 1, 2));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(to_string(r.error()), "Platform input error: WebView error: gone");

    engine->set_rule(Kind::CallDevToolsMethod,
                     {RecordingEngine::Action::Fail, {}, WebViewError::unsupported("Input.dispatchMouseEvent")});
    auto unsupported = run_awaitable(click_at(view->address(), 1, 2));
    ASSERT_FALSE(unsupported.has_value());
    EXPECT_EQ(to_string(unsupported.error()), "Input unsupported: Input.dispatchMouseEvent");
}

}  // namespace
}  // namespace orvane::webview::testing
