// The engine's rules that need no browser: the evaluation wrapper and the
// decoding of its answers, the network capture store, scheme answers, document
// keys and the hosting switch.
#include "engine_state.h"
#include "evaluation.h"
#include "network_capture.h"
#include "scheme_answer.h"
#include "virtual_origin.h"

#include <orvane/webview/composition.h>

#include <ostrel/testing/eventually.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>

namespace orvane::webview::chromium {
namespace {

using nlohmann::json;

TEST(EvalExpression, StatementsRunAsAFunctionBodyAndExpressionsAreAwaited) {
    struct Case {
        const char* script;
        bool statement;
    };
    // The first word decides, after leading white space, which includes the no-break space in
    // front of let. It has to be a whole word in lower case: returnValue, letter and Return 5 are
    // therefore expressions. Statements start with return, const, let, if or function here.
    const Case cases[] = {
        {"return 5", true},        {"return", true},          {"return;", true},
        {"  \n\treturn 1", true},  {"const a = 1; return a", true},
        {"if (x) {}", true},       {"function f() {}", true}, {"\xC2\xA0let y = 2", true},
        {"returnValue", false},    {"1 + 1", false},          {"Return 5", false},
        {"letter", false},         {"for(;;){}", false},
    };
    for (const auto& c : cases) {
        const std::string e = build_eval_expression(c.script);
        // The line break between the script and the closing brackets is part of the rule: without
        // it, a script ending in a // comment would comment out the brackets and the wrapper would
        // not parse.
        const std::string statement_inner = std::string("await (async () => { ") + c.script + "\n})()";
        const std::string expression_inner = std::string("await (") + c.script + "\n)";
        EXPECT_NE(e.find(c.statement ? statement_inner : expression_inner), std::string::npos) << c.script;
        // __ovR is declared outside the try and returned after it, so a value and a caught error
        // leave by the same return.
        EXPECT_TRUE(e.starts_with("(async () => { let __ovR; try { const __ovV = ")) << e;
        EXPECT_TRUE(e.ends_with(" return __ovR; })()")) << e;
    }
}

TEST(EvalAnswers, DecodeIntoValuesOrTheirErrors) {
    using Kind = WebViewEvalError::Kind;
    // The browser's answer carries the envelope as a string, so decoding has two layers: the
    // protocol's JSON around it, and the envelope's own JSON inside the text.
    auto envelope = [](const char* text) { return json{{"result", {{"type", "string"}, {"value", text}}}}; };
    struct Case {
        json answer;
        EvalResult expected;
    };
    // Inside the envelope a missing value reads as null, an unknown key is ignored, and a null
    // error gets a default text. For a script that failed outside the envelope the text is taken
    // from the exception's description, else from the details' text, else from the same default.
    // An answer with neither a usable result nor an exception is the platform's error, not the
    // script's.
    const Case cases[] = {
        {envelope(R"({"ok":true,"value":2})"), json(2)},
        {envelope(R"({"ok":true})"), json()},
        {envelope(R"({"ok":true,"value":{"a":[1]},"extra":0})"), json{{"a", {1}}}},
        {envelope(R"({"ok":false,"error":"Error: boom\n    at x"})"),
         std::unexpected(WebViewEvalError{Kind::JavaScript, "Error: boom\n    at x"})},
        {envelope(R"({"ok":false,"error":null})"),
         std::unexpected(WebViewEvalError{Kind::JavaScript, "JavaScript evaluation failed"})},
        {json{{"exceptionDetails", {{"text", "Uncaught"}, {"exception", {{"description", "SyntaxError: x"}}}}}},
         std::unexpected(WebViewEvalError{Kind::JavaScript, "SyntaxError: x"})},
        {json{{"exceptionDetails", {{"text", "Uncaught"}}}},
         std::unexpected(WebViewEvalError{Kind::JavaScript, "Uncaught"})},
        {json{{"exceptionDetails", json::object()}},
         std::unexpected(WebViewEvalError{Kind::JavaScript, "JavaScript evaluation failed"})},
        {json{{"result", {{"subtype", "error"}, {"description", "TypeError: y"}}}},
         std::unexpected(WebViewEvalError{Kind::JavaScript, "TypeError: y"})},
        {json::object(), std::unexpected(WebViewEvalError{Kind::Platform, "CDP eval response has no result: {}"})},
        {json{{"result", {{"value", 3}}}},
         std::unexpected(WebViewEvalError{Kind::Platform,
                                          R"(CDP eval answered without the result envelope: {"result":{"value":3}})"})},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_eval_response(c.answer), c.expected) << c.answer.dump();

    // Envelopes the wrapper would never write: ok given twice, ok missing, ok of the wrong type,
    // text cut short, and an error that is no string, which is refused even beside ok: true. They
    // count as platform errors, since the script is not to blame.
    for (const char* bad : {R"({"ok":true,"ok":false})", R"({"value":1})", R"({"ok":"yes"})", "[1", R"({"ok":true,"error":5})"}) {
        auto r = parse_eval_response(envelope(bad));
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().kind, Kind::Platform) << bad;
        EXPECT_TRUE(r.error().text.starts_with("Failed to decode JavaScript result envelope: ")) << r.error().text;
    }
}

// Builds the parameters of a requestWillBeSent event. extra goes into the inner request object,
// where the post data belongs, and not beside requestId. The header N is a number on purpose, so
// that the store has to turn it into text.
json request(const std::string& id, const std::string& url, json extra = json::object()) {
    json r = {{"requestId", id}, {"request", {{"url", url}, {"method", "GET"}, {"headers", {{"A", "1"}, {"N", 2}}}}},
              {"type", "Fetch"}, {"timestamp", 10.5}, {"wallTime", 1700000000.25}};
    r["request"].update(extra);
    return r;
}

// The store passes URLs through a map supplied by its caller. This one leaves them as they are, so
// the tests can expect the URL they sent.
const NetworkCaptureStore::UrlMap kSameUrl = [](std::string_view u) { return std::string(u); };

// on_event returns a command only when the store needs something more from the browser. The caller
// sends that command and hands its answer to on_fetched, together with the command, so that the
// body lands in the right entry.
TEST(NetworkCapture, RecordsARequestThroughItsEvents) {
    NetworkCaptureStore store;
    EXPECT_FALSE(store.on_event("Network.requestWillBeSent", request("1", "https://a.test/x"), kSameUrl));
    EXPECT_FALSE(store.on_event("Network.responseReceived",
                                {{"requestId", "1"},
                                 {"response",
                                  {{"status", 201}, {"headers", {{"Content-Type", "text/plain"}}}, {"mimeType", "text/plain"},
                                   {"fromDiskCache", true}}}},
                                kSameUrl));
    // 524288 bytes is exactly the cap, so the body is still asked for.
    auto fetch = store.on_event("Network.loadingFinished",
                                {{"requestId", "1"}, {"timestamp", 11.0}, {"encodedDataLength", 524288}}, kSameUrl);
    ASSERT_TRUE(fetch);
    EXPECT_EQ(fetch->method, "Network.getResponseBody");
    store.on_fetched(*fetch, {{"body", "hello"}, {"base64Encoded", false}});

    auto snap = store.snapshot();
    ASSERT_EQ(snap.entries.size(), 1u);
    const auto& e = snap.entries[0];
    EXPECT_EQ(e.url, "https://a.test/x");
    EXPECT_EQ(e.method, "GET");
    EXPECT_EQ(e.resource_type, std::optional<std::string>("Fetch"));
    EXPECT_EQ(e.request_headers, (NetworkHeaders{{"A", "1"}, {"N", "2"}}));
    EXPECT_EQ(e.status, std::optional<std::uint16_t>(201));
    EXPECT_EQ(e.mime_type, std::optional<std::string>("text/plain"));
    EXPECT_TRUE(e.from_cache);
    EXPECT_EQ(e.response_body, NetworkBody::text("hello"));
    EXPECT_EQ(e.wall_time, std::optional<double>(1700000000.25));
    EXPECT_EQ(e.started, 10.5);
    EXPECT_EQ(e.finished, std::optional<double>(11.0));

    // A failure without a text, and events of unknown requests.
    store.on_event("Network.requestWillBeSent", request("2", "https://a.test/y"), kSameUrl);
    // Without an error text the entry still has to show as failed, so it gets a fixed one.
    store.on_event("Network.loadingFailed", {{"requestId", "2"}}, kSameUrl);
    // An id the store never saw adds no entry: the count below stays at two.
    store.on_event("Network.responseReceived", {{"requestId", "zz"}, {"response", {{"status", 200}}}}, kSameUrl);
    snap = store.snapshot();
    ASSERT_EQ(snap.entries.size(), 2u);
    EXPECT_EQ(snap.entries[1].failed, std::optional<std::string>("request failed"));
}

TEST(NetworkCapture, RedirectReplacesItsEntryInPlaceAndTheBufferEvictsTheOldest) {
    NetworkCaptureStore store;
    // Fills the buffer exactly to its limit of 500, with the ids 0 to 499, so the next new id is
    // the first to push an entry out.
    for (int i = 0; i < 500; ++i)
        store.on_event("Network.requestWillBeSent", request(std::to_string(i), "https://a.test/" + std::to_string(i)),
                       kSameUrl);
    store.on_event("Network.responseReceived", {{"requestId", "1"}, {"response", {{"status", 302}}}}, kSameUrl);
    // The same id again is a redirect. It takes over the slot at index 1, although the buffer is
    // full, and drops nothing. The 302 recorded a moment ago belonged to the earlier hop, so the
    // entry starts again without a status.
    store.on_event("Network.requestWillBeSent", request("1", "https://a.test/moved"), kSameUrl);
    auto snap = store.snapshot();
    EXPECT_EQ(snap.dropped, 0u);
    EXPECT_EQ(snap.entries[1].url, "https://a.test/moved");
    EXPECT_FALSE(snap.entries[1].status);

    // The 501st entry evicts id 0, the oldest, which leaves 1 at the front and one entry counted
    // as dropped.
    store.on_event("Network.requestWillBeSent", request("new", "https://a.test/new"), kSameUrl);
    snap = store.snapshot();
    ASSERT_EQ(snap.entries.size(), 500u);
    EXPECT_EQ(snap.dropped, 1u);
    EXPECT_EQ(snap.entries.front().request_id, "1");
    EXPECT_EQ(snap.entries.back().request_id, "new");
    store.clear();
    EXPECT_EQ(store.snapshot(), NetworkCaptureSnapshot{});
}

TEST(NetworkCapture, BodiesAreKeptUpToTheCap) {
    const std::string cap(524288, 'x');
    struct Case {
        json result;
        NetworkBody body;
    };
    // The cap applies to decoded bytes. Base64 is measured by its length alone: 699051 * 3 / 4 =
    // 524288.25, rounded down to the cap and kept; 699052 * 3 / 4 = 524289, one byte over and
    // skipped. A body that is empty or missing leaves the default NetworkBody.
    const Case cases[] = {
        {{{"body", cap}}, NetworkBody::text(cap)},
        {{{"body", cap + "x"}}, NetworkBody::skipped("body 524289 bytes over 524288 cap")},
        {{{"body", std::string(699051, 'A')}, {"base64Encoded", true}}, NetworkBody::base64(std::string(699051, 'A'))},
        {{{"body", std::string(699052, 'A')}, {"base64Encoded", true}},
         NetworkBody::skipped("body 524289 bytes over 524288 cap")},
        {{{"body", ""}}, NetworkBody{}},
        {json::object(), NetworkBody{}},
    };
    for (const auto& c : cases) EXPECT_EQ(captured_body(c.result), c.body);

    // The wire size alone decides that a body is not fetched.
    NetworkCaptureStore store;
    store.on_event("Network.requestWillBeSent", request("1", "https://a.test/big"), kSameUrl);
    // No command comes back, so the body is never transferred. The size may be fractional:
    // 524289.7 is cut to 524289 in the message, not rounded up.
    EXPECT_FALSE(store.on_event("Network.loadingFinished", {{"requestId", "1"}, {"encodedDataLength", 524289.7}}, kSameUrl));
    EXPECT_EQ(store.snapshot().entries[0].response_body, NetworkBody::skipped("body ~524289 wire bytes over 524288 cap"));
}

TEST(NetworkCapture, ARequestBodyIsKeptUpToTheCapAndOneTheEventLeftOutIsNeverFetched) {
    NetworkCaptureStore store;
    const std::string at_cap(524288, 'a');
    EXPECT_FALSE(store.on_event("Network.requestWillBeSent",
                                request("1", "https://a.test/p", {{"hasPostData", true}, {"postData", at_cap}}), kSameUrl));
    EXPECT_FALSE(store.on_event("Network.requestWillBeSent",
                                request("2", "https://a.test/q", {{"hasPostData", true}, {"postData", at_cap + "b"}}),
                                kSameUrl));
    // The event says that there is a body but does not contain it. The entry stays without one,
    // and the empty return shows that no command goes out to get it.
    EXPECT_FALSE(store.on_event("Network.requestWillBeSent", request("3", "https://a.test/r", {{"hasPostData", true}}),
                                kSameUrl));
    auto snap = store.snapshot();
    ASSERT_EQ(snap.entries.size(), 3u);
    EXPECT_EQ(snap.entries[0].request_body, std::optional<std::string>(at_cap));
    // One byte over the cap drops the whole body; it is not cut to size.
    EXPECT_EQ(snap.entries[1].request_body, std::nullopt);
    EXPECT_EQ(snap.entries[2].request_body, std::nullopt);
}


TEST(SchemeAnswers, ReasonPhrasesAndHeaders) {
    EXPECT_EQ(reason_phrase(404), "Not Found");
    EXPECT_EQ(reason_phrase(206), "Partial Content");
    // 299 has no phrase of its own and falls back to OK.
    EXPECT_EQ(reason_phrase(299), "OK");
    // Names are put in lower case. A value with a byte outside ASCII or with a line break costs
    // the whole header, not just the character, while a tab is allowed.
    EXPECT_EQ(response_headers({{"Content-Type", "text/html"}, {"X-Bad", "caf\xC3\xA9"}, {"X-Tab", "a\tb"},
                                {"X-Nl", "a\nb"}}),
              (std::vector<std::pair<std::string, std::string>>{{"content-type", "text/html"}, {"x-tab", "a\tb"}}));
}

TEST(SchemeAnswers, BaseElementGoesBeforeTheHeadsEndElseAfterTheBodyTagElseInFront) {
    const std::string base = "https://b.test/?a=1&b=\"2\"";
    // The URL goes into a quoted attribute, so its ampersand and quotes are escaped; a raw quote
    // would end the attribute early.
    const std::string element = R"(<base href="https://b.test/?a=1&amp;b=&quot;2&quot;">)";
    struct Case {
        std::string html;
        std::string served;
    };
    // Tags are found whatever their case and served as they were written. In the second case the
    // element goes after the whole opening tag, attributes included; in the third there is no tag
    // to go by, so it comes first.
    const Case cases[] = {
        {"<html><HEAD><title>t</title></HEAD><body>x</body></html>",
         "<html><HEAD><title>t</title>" + element + "</HEAD><body>x</body></html>"},
        {"<Body class=a>x</Body>", "<Body class=a>" + element + "x</Body>"},
        {"<p>bare</p>", element + "<p>bare</p>"},
    };
    for (const auto& c : cases) EXPECT_EQ(inject_base_href(c.html, base, "https://doc.test/"), c.served) << c.html;
    // Where the document is served at its base URL the text stays untouched.
    EXPECT_EQ(inject_base_href("<p>same</p>", "https://d.test/", "https://d.test/"), "<p>same</p>");
}

TEST(DocumentKeys, IgnoreFragmentsSurroundingSpaceAndTrailingSlashes) {
    EXPECT_EQ(document_key(" https://h.test/a/ "), "https://h.test/a");
    // The fragment has to go before the slashes: with #top still at the end, the two slashes would
    // not be trailing ones.
    EXPECT_EQ(document_key("https://h.test//#top"), "https://h.test");
    EXPECT_EQ(document_key("https://h.test"), document_key("https://h.test/"));
}

TEST(Creation, HostingSwitchAndPrivateContexts) {
    // A null pointer, meaning that nothing was set, leaves hosting on.
    EXPECT_TRUE(composition_hosting_requested(nullptr));
    // The off values are compared without surrounding space and without regard to case. Other
    // words leave hosting on, even "no".
    for (const char* off : {"0", "false", " OFF ", "False"}) EXPECT_FALSE(composition_hosting_requested(off)) << off;
    for (const char* on : {"no", "1", ""}) EXPECT_TRUE(composition_hosting_requested(on)) << on;

    EffectiveWebViewCreateOptions options;
    // A strict view has a private context whatever its data mode. A relaxed one shares its context
    // until it is made ephemeral, as the last check shows.
    options.profile = WebViewProfile::StrictDefault;
    EXPECT_TRUE(has_private_context(options));
    options.profile = WebViewProfile::BrowserRelaxed;
    EXPECT_FALSE(has_private_context(options));
    options.data_mode = WebViewDataMode::Ephemeral;
    EXPECT_TRUE(has_private_context(options));
}

TEST(Presentation, ColorSchemesAndScales) {
    // Automatic leaves the background alone; dark brings #1C1C1E.
    EXPECT_EQ(color_scheme_steps(kColorSchemeAuto).size(), 1u);
    // Two steps in a fixed order: first the media feature that pages query, then the background
    // colour. 0x1C is 28 and 0x1E is 30. Automatic has the first step alone.
    const auto dark = color_scheme_steps(kColorSchemeDark);
    ASSERT_EQ(dark.size(), 2u);
    EXPECT_EQ(dark[0].params["features"][0]["value"], "dark");
    EXPECT_EQ(dark[1].params["color"], (json{{"r", 28}, {"g", 28}, {"b", 30}, {"a", 1}}));
    EXPECT_EQ(color_scheme_steps(kColorSchemeLight)[1].params["color"], (json{{"r", 255}, {"g", 255}, {"b", 255}, {"a", 1}}));
    // A tab of the open web keeps the web's white canvas in dark, so a page
    // without dark styles is not black text on a dark ground.
    const auto web_dark = color_scheme_steps(kColorSchemeDark, true);
    ASSERT_EQ(web_dark.size(), 2u);
    EXPECT_EQ(web_dark[0].params["features"][0]["value"], "dark");
    EXPECT_EQ(web_dark[1].params["color"], (json{{"r", 255}, {"g", 255}, {"b", 255}, {"a", 1}}));

    View view;
    view.bounds = {0, 0, 300, 200};
    // Scales that are zero, negative, not a number or too small all become 0.1. NaN needs its own
    // case here because every ordering comparison with it is false, so a clamp written the wrong
    // way round would let it through.
    for (double scale : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN(), 0.05}) {
        view.scale = scale;
        EXPECT_EQ(device_metrics(view)["deviceScaleFactor"], 0.1) << scale;
    }
    view.scale = 1.5;
    // Width and height stay in the view's own units; the scale is passed beside them and not
    // multiplied in.
    EXPECT_EQ(device_metrics(view), (json{{"width", 300}, {"height", 200}, {"deviceScaleFactor", 1.5}, {"mobile", false}}));
}

// A display that notes each button it is given and takes it unless told not to.
struct ButtonDisplay final : BrowserDisplay {
    // One record serves all the calls: the window's position, a point, a button and whether it
    // went down. Calls that lack one of these fill it with zero, so a single list shows the order
    // across pointer, buttons and keys.
    struct Sent {
        std::int32_t left, top, x, y;
        int button;
        bool press;
        bool operator==(const Sent&) const = default;
    };
    std::vector<Sent> sent;
    bool window_there = true;
    std::string name() const override { return ":9"; }
    std::filesystem::path authority() const override { return {}; }
    bool alive() const override { return true; }
    std::unique_ptr<DisplayWatch> watch(std::int32_t, std::int32_t, DisplayArea, std::function<void(DisplayFrame)>) override {
        return nullptr;
    }
    bool button_in_window(std::int32_t left, std::int32_t top, std::int32_t x, std::int32_t y, int button,
                          bool press) override {
        // A button refused for want of a window is not recorded, whereas point_at records the move
        // first and then says whether a window was there.
        if (!window_there) return false;
        sent.push_back({left, top, x, y, button, press});
        return true;
    }
    // The pointer on the screen (window 0, 0 and the screen's point) and keys
    // (button: the key, x: its modifiers, Control 1, Shift 2, Alt 4).
    void send_pointer(std::int32_t x, std::int32_t y, int button, bool press) override {
        sent.push_back({0, 0, x, y, button, press});
    }
    bool press_in_window(std::int32_t left, std::int32_t top, std::uint32_t vk, bool ctrl, bool shift,
                         bool alt) override {
        // One record stands for the whole key press; there is no separate release. The modifiers
        // are packed as bits, so Control with Shift is 1 | 2 = 3.
        sent.push_back({left, top, (ctrl ? 1 : 0) | (shift ? 2 : 0) | (alt ? 4 : 0), 0, int(vk), true});
        return true;
    }
    // The display's pointer put over a window (button 0, not a press).
    bool point_at(std::int32_t left, std::int32_t top, std::int32_t x, std::int32_t y) override {
        sent.push_back({left, top, x, y, 0, false});
        return window_there;
    }
};

// A page placed in its window at (36, 5) of the display, inside a frame of
// (2, 40), at scale 1.5: its point (10, 20) lies at (17, 70) of the window.
void place_page(PagePlace& place, const std::shared_ptr<ButtonDisplay>& display) {
    place.display = display;
    // A page point is scaled and then moved by the inset: x = 2 + 10 * 1.5 = 17, y = 40 + 20 * 1.5
    // = 70. Calls that take a point of the screen add the window's position as well: 36 + 17 = 53
    // and 5 + 70 = 75.
    place.left = 36, place.top = 5, place.inset_x = 2, place.inset_y = 40, place.scale = 1.5;
}

json page_mouse(const char* type, const char* button) {
    // buttons is 0 whichever button is named, so a test that needs a drag has to set it itself.
    return json{{"type", type}, {"x", 10.0}, {"y", 20.0}, {"button", button}, {"buttons", 0}, {"clickCount", 1}};
}

// The right button goes to the page's window on the display, at the page's
// point in the window's pixels; every other event, and a release whose press
// went the protocol's way, goes through the protocol.
TEST(PagePointer, TheRightButtonGoesToTheWindowOnTheDisplay) {
    auto display = std::make_shared<ButtonDisplay>();
    PagePlace place;
    place_page(place, display);
    const std::string method = "Input.dispatchMouseEvent";
    // The place remembers whether the display got the press. Without one, the release is not the
    // display's business.
    EXPECT_FALSE(right_button_in_window(place, method, page_mouse("mouseReleased", "right"))) << "no press went first";
    EXPECT_FALSE(right_button_in_window(place, method, page_mouse("mousePressed", "left")));
    EXPECT_FALSE(right_button_in_window(place, method, page_mouse("mouseMoved", "right")));
    auto pen = page_mouse("mousePressed", "right");
    // Same button, other device: a pen's press stays with the protocol.
    pen["pointerType"] = "pen";
    EXPECT_FALSE(right_button_in_window(place, method, pen));
    EXPECT_FALSE(right_button_in_window(place, "Input.dispatchTouchEvent", page_mouse("mousePressed", "right")));
    EXPECT_TRUE(display->sent.empty());

    EXPECT_TRUE(right_button_in_window(place, method, page_mouse("mousePressed", "right")));
    EXPECT_TRUE(right_button_in_window(place, method, page_mouse("mouseReleased", "right")));
    // Button 3 is the right button in X's numbering. Both records carry the window's position and
    // the point within the window.
    EXPECT_EQ(display->sent, (std::vector<ButtonDisplay::Sent>{{36, 5, 17, 70, 3, true}, {36, 5, 17, 70, 3, false}}));
    EXPECT_FALSE(right_button_in_window(place, method, page_mouse("mouseReleased", "right"))) << "released already";

    // No window there: the press and its release go the protocol's way.
    display->window_there = false;
    EXPECT_FALSE(right_button_in_window(place, method, page_mouse("mousePressed", "right")));
    display->window_there = true;
    // The window is back, yet the release still goes the protocol's way, since its press did.
    // Splitting the pair would leave the page with a button that never comes up and the display
    // with a release out of nowhere.
    EXPECT_FALSE(right_button_in_window(place, method, page_mouse("mouseReleased", "right")));
    place.display = nullptr;
    EXPECT_FALSE(right_button_in_window(place, method, page_mouse("mousePressed", "right"))) << "no display";
    EXPECT_EQ(display->sent.size(), 2u);
}

// A move with no button held puts the display's pointer at the page's point
// of its window, and counts as brought to the page only where the display
// says its pointer brings it there; a drag's moves, other events and a page
// off any display leave the display's pointer where it is.
TEST(PagePointer, AMoveWithNoButtonHeldGoesToTheDisplaysPointer) {
    auto display = std::make_shared<ButtonDisplay>();
    PagePlace place;
    place_page(place, display);
    const std::string method = "Input.dispatchMouseEvent";
    EXPECT_TRUE(note_pointer_move(place, method, page_mouse("mouseMoved", "none")));
    display->window_there = false;
    // The display is told of the move all the same, as the second record below shows; false just
    // means that the move did not reach the page that way, so the protocol still has to bring it.
    EXPECT_FALSE(note_pointer_move(place, method, page_mouse("mouseMoved", "none"))) << "no window found there";
    EXPECT_EQ(display->sent, (std::vector<ButtonDisplay::Sent>{{36, 5, 17, 70, 0, false}, {36, 5, 17, 70, 0, false}}));

    display->window_there = true;
    auto drag = page_mouse("mouseMoved", "left");
    // A bit set in buttons makes this a drag, even though the event's type is still mouseMoved.
    drag["buttons"] = 1;
    EXPECT_FALSE(note_pointer_move(place, method, drag)) << "a drag";
    EXPECT_FALSE(note_pointer_move(place, method, page_mouse("mousePressed", "left")));
    EXPECT_FALSE(note_pointer_move(place, "Input.dispatchTouchEvent", page_mouse("mouseMoved", "none")));
    // x is a string here. An event that is malformed is turned down without touching the display
    // and without throwing.
    EXPECT_FALSE(note_pointer_move(place, method, json{{"type", "mouseMoved"}, {"x", "10"}, {"y", 20.0}}));
    place.display = nullptr;
    EXPECT_FALSE(note_pointer_move(place, method, page_mouse("mouseMoved", "none"))) << "no display";
    EXPECT_EQ(display->sent.size(), 2u);
}

// A page gone while its right button is down lets the button go on the
// display; one released already sends nothing more.
TEST(PagePointer, APlaceGoneWithTheRightButtonDownLetsItGo) {
    auto display = std::make_shared<ButtonDisplay>();
    const auto press = json{{"type", "mousePressed"}, {"x", 10.0}, {"y", 20.0}, {"button", "right"}, {"clickCount", 1}};
    {
        // The block ends the place's life while the button is down, and its destructor sends the
        // missing release. Otherwise the display would go on holding the right button with no page
        // left to let it go.
        PagePlace place;
        place.display = display;
        place.left = 36, place.top = 5;
        ASSERT_TRUE(right_button_in_window(place, "Input.dispatchMouseEvent", press));
    }
    ASSERT_EQ(display->sent.size(), 2u);
    EXPECT_TRUE(display->sent[0].press);
    EXPECT_FALSE(display->sent[1].press);
    EXPECT_EQ(display->sent[1].button, 3);
    {
        // A place that never pressed anything must send nothing when it goes.
        PagePlace place;
        place.display = display;
    }
    EXPECT_EQ(display->sent.size(), 2u);
}

// A display whose answers for the first press come only once the test lets
// them: what is queued behind it waits, the one who queued it does not.
struct HeldDisplay final : BrowserDisplay {
    std::mutex mutex;
    std::condition_variable changed;
    // Once set, this stays set, so later buttons are answered at once and only the first ones are
    // held back.
    bool open = false;
    bool window_there = true;
    std::vector<std::string> sent;
    std::string name() const override { return ":9"; }
    std::filesystem::path authority() const override { return {}; }
    bool alive() const override { return true; }
    std::unique_ptr<DisplayWatch> watch(std::int32_t, std::int32_t, DisplayArea, std::function<void(DisplayFrame)>) override {
        return nullptr;
    }
    bool button_in_window(std::int32_t left, std::int32_t, std::int32_t x, std::int32_t, int button, bool press) override {
        std::unique_lock lock(mutex);
        // The wait gives the lock up, so the test can call seen while the display's thread is held
        // here.
        changed.wait(lock, [this] { return open; });
        if (!window_there) return false;
        // The text keeps x and the window's left edge but not the vertical values, so the test
        // need not set those in its place.
        sent.push_back(fmt::format("{} {} at {} in {}", press ? "press" : "release", button, x, left));
        return true;
    }
    void let_go() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return sent;
    }
};

// What each queued event's end said, in the order they ended.
struct Ends {
    std::mutex mutex;
    std::vector<bool> said;
    // Returns a maker of callbacks, one for each queued event; an event that is refused adds
    // nothing to said. The callbacks point at this object from another thread, so it must outlive
    // every event queued with it, which the tests ensure by waiting on count.
    std::function<DisplayInputDone()> note() {
        return [this] {
            return DisplayInputDone([this](bool sent) {
                std::lock_guard lock(mutex);
                said.push_back(sent);
            });
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return said.size();
    }
};

// The right button's press and release go to the display in the order
// queued, on a thread of their own: queueing never waits for the display.
// Other events, and a page with no window there, queue nothing.
TEST(PagePointer, TheRightButtonGoesToTheDisplayInOrderFromItsOwnThread) {
    auto display = std::make_shared<HeldDisplay>();
    auto place = std::make_shared<PagePlace>();
    place->display = display;
    place->input = std::make_shared<DisplayInput>();
    // x comes out as 2 + 10 * 1.5 = 17, in the window at 36.
    place->left = 36, place->inset_x = 2, place->scale = 1.5;
    const std::string method = "Input.dispatchMouseEvent";
    Ends ends;
    // The display is still closed. If queueing waited for its answer, the test would hang right
    // here, because let_go comes further down.
    ASSERT_TRUE(queue_right_button(place, method, page_mouse("mousePressed", "right"), ends.note()));
    // Accepted while its press has no answer yet: the release is queued behind it and not judged
    // by a result nobody knows.
    ASSERT_TRUE(queue_right_button(place, method, page_mouse("mouseReleased", "right"), ends.note()));
    EXPECT_FALSE(queue_right_button(place, method, page_mouse("mousePressed", "left"), ends.note()));
    EXPECT_FALSE(queue_right_button(place, method, page_mouse("mouseMoved", "right"), ends.note()));
    EXPECT_TRUE(display->seen().empty()) << "the press still waits for the display";
    display->let_go();
    ASSERT_TRUE(ostrel::testing::eventually([&] { return ends.count() == 2; }));
    EXPECT_EQ(display->seen(), (std::vector<std::string>{"press 3 at 17 in 36", "release 3 at 17 in 36"}));
    EXPECT_EQ(ends.said, (std::vector<bool>{true, true}));

    // No window there: the press and then its release are the protocol's to send.
    {
        // The display's thread reads this flag under the same lock.
        std::lock_guard lock(display->mutex);
        display->window_there = false;
    }
    // Queued is not sent. That the window is missing shows only when the display is asked, so the
    // call returns true and the event's end says false; sending it through the protocol is then up
    // to whoever gets that end.
    ASSERT_TRUE(queue_right_button(place, method, page_mouse("mousePressed", "right"), ends.note()));
    // The press has to be over before the window comes back, or it might still find one and be
    // sent.
    ASSERT_TRUE(ostrel::testing::eventually([&] { return ends.count() == 3; }));
    {
        std::lock_guard lock(display->mutex);
        display->window_there = true;
    }
    ASSERT_TRUE(queue_right_button(place, method, page_mouse("mouseReleased", "right"), ends.note()));
    ASSERT_TRUE(ostrel::testing::eventually([&] { return ends.count() == 4; }));
    // The release ends with false although its window is there again: it follows its press. The
    // display has seen no more than the first pair.
    EXPECT_EQ(ends.said, (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(display->seen().size(), 2u);

    place->display = nullptr;
    EXPECT_FALSE(queue_right_button(place, method, page_mouse("mousePressed", "right"), ends.note())) << "no display";
}

// While the browser's print preview lies over a page, the page takes no input
// of the protocol: the person's keys and pointer go to its window on the
// display, at the page's point in the window's pixels. Without the dialog,
// or for other calls, nothing goes that way.
TEST(PageDialog, ThePersonsInputGoesToTheWindowWhileTheDialogLiesOverThePage) {
    using Sent = ButtonDisplay::Sent;
    auto display = std::make_shared<ButtonDisplay>();
    PagePlace place;
    place_page(place, display);
    // modifiers uses the protocol's bits: Alt 1, Control 2, Meta 4, Shift 8. They differ from the
    // bits ButtonDisplay records, so 2 | 8 below becomes 1 | 2.
    const auto key = [](const char* type, std::uint32_t vk, int modifiers) {
        return json{{"type", type}, {"windowsVirtualKeyCode", vk}, {"modifiers", modifiers}, {"key", "x"}};
    };
    const std::string mouse_method = "Input.dispatchMouseEvent", key_method = "Input.dispatchKeyEvent";
    EXPECT_FALSE(dialog_over(place));
    EXPECT_FALSE(input_to_dialog(place, key_method, key("rawKeyDown", 0x1B, 0))) << "no dialog";
    EXPECT_FALSE(input_to_dialog(place, mouse_method, page_mouse("mousePressed", "left")));

    // dialog holds the target id of the dialog. Setting it is enough to send the input the other
    // way, as long as the place has a display.
    place.dialog = "print-target";
    EXPECT_TRUE(dialog_over(place));
    struct Case {
        std::string method;
        json params;
        std::vector<Sent> sent;
    };
    json wheel = page_mouse("mouseWheel", "none");
    // Each axis gives one click of a wheel button, down and up: positive deltaY is button 5,
    // negative deltaX is button 6. Wheel clicks go to the screen's point, (53, 75), and not to the
    // window's.
    wheel["deltaY"] = 120.0;
    wheel["deltaX"] = -40.0;
    const std::vector<Case> cases = {
        {key_method, key("rawKeyDown", 0x1B, 0), {{36, 5, 0, 0, 0x1B, true}}},
        {key_method, key("keyDown", 'P', 2 | 8), {{36, 5, 1 | 2, 0, 'P', true}}},
        {key_method, key("rawKeyDown", 0x11, 2), {}},  // Control goes with its key
        {key_method, key("keyUp", 0x1B, 0), {}},
        {key_method, json{{"type", "char"}, {"text", "a"}}, {}},
        {mouse_method, page_mouse("mouseMoved", "none"), {{0, 0, 36 + 17, 5 + 70, 0, false}}},
        {mouse_method, page_mouse("mousePressed", "left"), {{36, 5, 17, 70, 1, true}}},
        {mouse_method, page_mouse("mouseReleased", "left"), {{36, 5, 17, 70, 1, false}}},
        {mouse_method, page_mouse("mousePressed", "middle"), {{36, 5, 17, 70, 2, true}}},
        {mouse_method, wheel, {{0, 0, 53, 75, 5, true}, {0, 0, 53, 75, 5, false}, {0, 0, 53, 75, 6, true}, {0, 0, 53, 75, 6, false}}},
        {mouse_method, json{{"type", "mousePressed"}, {"button", "left"}}, {}},  // no place: dropped
        {mouse_method, json{{"type", 3}, {"x", "a"}}, {}},
    };
    for (const auto& c : cases) {
        display->sent.clear();
        // True even for the cases that send nothing. The input counts as dealt with, so the caller
        // must not pass it on to the page, which takes none while the dialog is there.
        EXPECT_TRUE(input_to_dialog(place, c.method, c.params)) << c.params.dump();
        EXPECT_EQ(display->sent, c.sent) << c.params.dump();
    }
    display->sent.clear();
    // Text has a route of its own, text_to_dialog, and calls that are no input are left alone.
    EXPECT_FALSE(input_to_dialog(place, "Input.insertText", json{{"text", "a"}}));
    EXPECT_FALSE(input_to_dialog(place, "Runtime.evaluate", json{{"expression", "1"}}));
    place.display = nullptr;
    // dialog is still set, but without a display there is no way to reach it, so input goes to the
    // page again.
    EXPECT_FALSE(dialog_over(place)) << "no display";
    EXPECT_FALSE(input_to_dialog(place, key_method, key("rawKeyDown", 0x1B, 0)));
    EXPECT_TRUE(display->sent.empty());
}

// A touch over the dialog is the display's left button at its first contact:
// a tap presses and lets go where it was, a drag moves the pointer with the
// button down. A second contact is dropped; the first one's end lets the button
// go where that contact was last, which the ended contacts no longer say.
TEST(PageDialog, TouchOverTheDialogIsTheLeftButtonAtItsFirstContact) {
    using Sent = ButtonDisplay::Sent;
    auto display = std::make_shared<ButtonDisplay>();
    PagePlace place;
    place_page(place, display);
    place.dialog = "print-target";
    const auto touch = [](const char* type, json points) {
        return json{{"type", type}, {"touchPoints", std::move(points)}};
    };
    const auto at = [](double x, double y, int id) { return json{{"x", x}, {"y", y}, {"id", id}}; };
    const std::string method = "Input.dispatchTouchEvent";
    struct Case {
        json params;
        std::vector<Sent> sent;
    };
    // The cases run in order on one place, and each depends on the contact left by those before
    // it. Contact 4 goes down at (17, 70); its move to (10, 30) is 40 + 30 * 1.5 = 85 down, so
    // (53, 90) on the screen; its move to (20, 30) is 2 + 30 = 32 across. The empty touchEnd
    // therefore lets go at (32, 85). Presses use the window's point, moves the screen's.
    const std::vector<Case> cases = {
        {touch("touchMove", json::array({at(10, 20, 4)})), {}},  // nothing held yet
        {touch("touchStart", json::array({at(10, 20, 4)})), {{36, 5, 17, 70, 1, true}}},
        {touch("touchStart", json::array({at(10, 20, 4), at(50, 50, 5)})), {}},
        {page_mouse("mouseMoved", "none"), {}},  // the finger holds the pointer
        {touch("touchMove", json::array({at(10, 30, 4), at(60, 60, 5)})), {{0, 0, 36 + 17, 5 + 85, 0, false}}},
        {touch("touchEnd", json::array({at(10, 30, 4)})), {}},  // the second contact ended
        {touch("touchMove", json::array({at(20, 30, 4)})), {{0, 0, 36 + 32, 5 + 85, 0, false}}},
        {touch("touchEnd", json::array()), {{36, 5, 32, 85, 1, false}}},
        {touch("touchEnd", json::array()), {}},
        {touch("touchStart", json::array({json{{"x", "a"}}})), {}},
        {touch("touchStart", json{{"x", 1}}), {}},
        {touch("touchStart", json::array({at(0, 0, 7)})), {{36, 5, 2, 40, 1, true}}},
        {touch("touchCancel", json::array()), {{36, 5, 2, 40, 1, false}}},
    };
    for (const auto& c : cases) {
        display->sent.clear();
        // The one mouse event in the table has no touchPoints and has to go in under the mouse's
        // method.
        const std::string called = c.params.contains("touchPoints") ? method : "Input.dispatchMouseEvent";
        // Malformed touches are swallowed too: they press nothing, but do not fall through to the
        // page.
        EXPECT_TRUE(input_to_dialog(place, called, c.params)) << c.params.dump();
        EXPECT_EQ(display->sent, c.sent) << c.params.dump();
    }

    // A contact still down when the dialog goes is let go there; another dialog's end changes nothing.
    ASSERT_TRUE(input_to_dialog(place, method, touch("touchStart", json::array({at(10, 20, 1)}))));
    display->sent.clear();
    // The id has to match. A late notice about some other dialog must neither lift the finger nor
    // give the page its input back.
    dialog_gone(place, "another");
    EXPECT_TRUE(display->sent.empty());
    EXPECT_TRUE(dialog_over(place));
    dialog_gone(place, "print-target");
    // Let go at the contact's last place, before the dialog is forgotten; the button would
    // otherwise stay down on the display.
    EXPECT_EQ(display->sent, (std::vector<Sent>{{36, 5, 17, 70, 1, false}}));
    EXPECT_FALSE(dialog_over(place));
    display->sent.clear();
    EXPECT_FALSE(input_to_dialog(place, method, touch("touchStart", json::array({at(10, 20, 1)}))))
        << "the page's again";
    EXPECT_TRUE(display->sent.empty());
}

// With the dialog's session, a touch's start first turns the browser's touch
// emulation on there, and the mouse's next event turns it off; what comes
// while the browser is told waits, in order, and is handed back once it has
// answered. Refused, touch stays the plain pointer.
TEST(PageDialog, TouchTurnsTheDialogsTouchEmulationOnAndTheMouseOff) {
    using To = TouchSwitch;
    using Held = std::vector<std::pair<std::string, json>>;
    auto display = std::make_shared<ButtonDisplay>();
    PagePlace place;
    place_page(place, display);
    const std::string touch_method = "Input.dispatchTouchEvent", mouse_method = "Input.dispatchMouseEvent";
    const json start{{"type", "touchStart"}, {"touchPoints", json::array({{{"x", 1}, {"y", 2}}})}};
    const json end{{"type", "touchEnd"}, {"touchPoints", json::array()}};
    const json move = page_mouse("mouseMoved", "none");
    const json key{{"type", "rawKeyDown"}, {"windowsVirtualKeyCode", 0x1B}};
    // touch_switch answers what the caller has to do: On or Off tells the browser to switch, Wait
    // means that the event is being kept, and None that it goes on as usual.
    EXPECT_EQ(touch_switch(place, touch_method, start), To::None) << "no dialog";
    place.dialog = "print-target";
    EXPECT_EQ(touch_switch(place, touch_method, start), To::None) << "no session yet: the plain pointer";

    // The session is what the switch is sent on, so touch cannot ask for it before the dialog is
    // attached.
    ASSERT_TRUE(dialog_attached(place, "print-target", "S1"));
    // The start that asks for the switch is kept as well. It comes back first, since the dialog
    // could not take it as a touch before the browser has answered.
    EXPECT_EQ(touch_switch(place, touch_method, start), To::On);
    EXPECT_EQ(touch_switch(place, mouse_method, move), To::Wait);
    EXPECT_EQ(touch_switch(place, "Input.dispatchKeyEvent", key), To::Wait);
    // Typed text is not held back by the switch.
    EXPECT_EQ(touch_switch(place, "Input.insertText", json{{"text", "a"}}), To::None);
    // An answer for another dialog releases nothing, and the three events stay kept for the right
    // one.
    EXPECT_EQ(touch_switched(place, "another", true), Held{});
    EXPECT_EQ(touch_switched(place, "print-target", true),
              (Held{{touch_method, start}, {mouse_method, move}, {"Input.dispatchKeyEvent", key}}));
    EXPECT_EQ(touch_switched(place, "print-target", true), Held{}) << "answered once";

    EXPECT_EQ(touch_switch(place, touch_method, start), To::None) << "already on";
    EXPECT_EQ(touch_switch(place, touch_method, end), To::None);
    // Keys go with either state. Only the mouse turns the emulation off again.
    EXPECT_EQ(touch_switch(place, "Input.dispatchKeyEvent", key), To::None);
    EXPECT_EQ(touch_switch(place, mouse_method, move), To::Off);
    EXPECT_EQ(touch_switched(place, "print-target", true), (Held{{mouse_method, move}}));
    EXPECT_EQ(touch_switch(place, mouse_method, move), To::None) << "off";

    EXPECT_EQ(touch_switch(place, touch_method, start), To::On);
    // A refusal still hands the start back, or the tap would be lost. The place remembers it and
    // does not ask this dialog again.
    EXPECT_EQ(touch_switched(place, "print-target", false), (Held{{touch_method, start}}));
    EXPECT_EQ(touch_switch(place, touch_method, start), To::None) << "refused: the plain pointer";

    // A new dialog starts afresh.
    dialog_gone(place, "print-target");
    place.dialog = "next-preview";
    ASSERT_TRUE(dialog_attached(place, "next-preview", "S2"));
    // The refusal belonged to the dialog before; this one has a new session and is asked anew.
    EXPECT_EQ(touch_switch(place, touch_method, start), To::On);
    dialog_gone(place, "next-preview");
    // What was kept for a dialog goes with it: the late answer must not replay a touch into
    // whatever comes next.
    EXPECT_EQ(touch_switched(place, "next-preview", true), Held{}) << "the dialog went";
    EXPECT_EQ(touch_switch(place, mouse_method, move), To::None);
}

// The input method's text while the dialog lies over the page is the dialog's:
// kept until its session is attached, handed back then in order, and sent on
// that session afterwards. Once the dialog goes, the page takes it again.
TEST(PageDialog, TheInputMethodsTextGoesToTheDialogsSession) {
    auto display = std::make_shared<ButtonDisplay>();
    PagePlace place;
    place_page(place, display);
    const json commit{{"text", "2-3"}};
    const json preedit{{"text", "ni"}, {"selectionStart", 2}, {"selectionEnd", 2}};
    // There are three answers: nullopt leaves the text to the page, an engaged value without an id
    // says that it has been kept, and a session's id says where the caller must send it.
    EXPECT_EQ(text_to_dialog(place, "Input.insertText", commit), std::nullopt) << "no dialog";

    place.dialog = "print-target";
    EXPECT_EQ(text_to_dialog(place, "Input.imeSetComposition", preedit), std::string());
    EXPECT_EQ(text_to_dialog(place, "Input.insertText", commit), std::string());
    // Only the input method's two calls are handled here; a typed character takes the way of the
    // keys.
    EXPECT_EQ(text_to_dialog(place, "Input.dispatchKeyEvent", json{{"type", "char"}}), std::nullopt);
    // nullopt refuses the session, since that dialog no longer lies over the page. An engaged but
    // empty list, as further down, means that the session was taken and nothing was waiting.
    EXPECT_EQ(dialog_attached(place, "another", "S2"), std::nullopt) << "a dialog that is gone";
    const auto kept = dialog_attached(place, "print-target", "S1");
    ASSERT_TRUE(kept);
    using Kept = std::vector<std::pair<std::string, json>>;
    // The order matters: the composition has to reach the dialog before the text that commits it.
    EXPECT_EQ(*kept, (Kept{{"Input.imeSetComposition", preedit}, {"Input.insertText", commit}}));
    EXPECT_EQ(text_to_dialog(place, "Input.insertText", commit), std::string("S1"));
    EXPECT_EQ(dialog_attached(place, "print-target", "S1"), Kept{}) << "nothing kept twice";

    dialog_gone(place, "print-target");
    EXPECT_EQ(text_to_dialog(place, "Input.insertText", commit), std::nullopt);
    place.dialog = "next-preview";
    // S1 went with the old dialog. Text for the new one is kept until its own session arrives and
    // is not sent to a session that is gone.
    EXPECT_EQ(text_to_dialog(place, "Input.insertText", commit), std::string()) << "a new dialog has no session yet";
    place.display = nullptr;
    EXPECT_EQ(text_to_dialog(place, "Input.insertText", commit), std::nullopt) << "no display";
}

TEST(PageDialog, ThePrintPreviewIsADialogOverItsPage) {
    EXPECT_TRUE(is_page_dialog(json{{"type", "page"}, {"url", "chrome://print/"}, {"targetId", "a"}}));
    EXPECT_FALSE(is_page_dialog(json{{"type", "iframe"}, {"url", "chrome://print/"}}));
    // The address has to begin with the preview's; finding it somewhere inside a web address is
    // not enough, or a page could pass for the dialog by its path.
    EXPECT_FALSE(is_page_dialog(json{{"type", "page"}, {"url", "https://example.com/chrome://print/"}}));
    EXPECT_FALSE(is_page_dialog(json{{"type", "page"}, {"url", "about:blank"}}));
    // Target information that is no object gives false and does not throw.
    EXPECT_FALSE(is_page_dialog(json::array()));
}

}  // namespace
}  // namespace orvane::webview::chromium
