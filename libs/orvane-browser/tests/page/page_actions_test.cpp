// The page script's actions on a real browser: actionability, synthesized
// pointer input, form input seen by the page's own listeners, waiting and the
// set-of-marks overlay (tests/page/data/actions.html).
#include "page_fixture.h"

namespace orvane::browser::page_testing {
namespace {

// Runs the page script's actions against a freshly opened actions.html in each test and compares
// two views of the result: the JSON the action returns and the events the page's own listeners
// logged. Arguments are built with target and with; ok takes a successful answer and failure a
// refused one. The event log is shared by the steps of a test, so seen empties it between them.
// Scroll position and the overlay carry over too, and are reset where a later step depends on
// them.
class PageActionsTest : public PageScriptTest {
protected:
    void SetUp() override {
        PageScriptTest::SetUp();
        if (::testing::Test::IsSkipped()) return;
        open("actions.html");
    }

    // The events the page's listeners saw since the last look ("type@id[:inputType]").
    std::vector<std::string> seen() {
        // splice(0) empties the page's log as it returns it, so a call whose result is unused
        // throws away what earlier steps logged.
        auto v = js("const s = window.seen.splice(0); return s;");
        return v.get<std::vector<std::string>>();
    }

    static Ordered target(const std::string& selector) { return {{"target", {{"selector", selector}}}}; }
    // args is taken by value, so the caller's object stays as it was and calls can be nested to
    // add several keys.
    static Ordered with(Ordered args, const std::string& key, Ordered value) {
        args[key] = std::move(value);
        return args;
    }
};

// Matches the whole string: "input@text:insertText" doesn't match an entry that ends in
// ":trusted".
bool has(const std::vector<std::string>& events, const std::string& event) {
    return std::find(events.begin(), events.end(), event) != events.end();
}

long count(const std::vector<std::string>& events, const std::string& event) {
    return std::count(events.begin(), events.end(), event);
}

TEST_F(PageActionsTest, SynthesizedPointerInputReachesListeners) {
    seen();
    EXPECT_EQ(ok("click", target("#btn"))["trusted"], false);
    auto events = seen();
    for (const char* e : {"mouseover@btn", "pointerdown@btn", "mousedown@btn", "pointerup@btn", "mouseup@btn", "click@btn"})
        EXPECT_TRUE(has(events, e)) << e;

    ok("click", with(target("#btn"), "click_count", 2));
    events = seen();
    EXPECT_EQ(count(events, "mousedown@btn"), 2);
    EXPECT_EQ(count(events, "click@btn"), 1);
    EXPECT_EQ(count(events, "dblclick@btn"), 1);

    ok("click", with(target("#btn"), "button", "right"));
    events = seen();
    EXPECT_TRUE(has(events, "contextmenu@btn"));
    EXPECT_FALSE(has(events, "click@btn"));

    ok("hover", target("#hoverme"));
    events = seen();
    EXPECT_TRUE(has(events, "mouseenter@hoverme"));
    EXPECT_TRUE(has(events, "mousemove@hoverme"));

    // The html5 flag tells which way was taken: a draggable source gets the dragstart, drop and
    // dragend sequence, while a plain one gets mouse events that end with mouseup over the
    // destination.
    auto html5 = ok("drag", with(target("#src"), "to", {{"selector", "#dst"}}));
    EXPECT_EQ(html5["html5"], true);
    events = seen();
    for (const char* e : {"mousedown@src", "dragstart@src", "drop@dst", "dragend@src"}) EXPECT_TRUE(has(events, e)) << e;

    auto plain = ok("drag", with(target("#plain-src"), "to", {{"selector", "#dst"}}));
    EXPECT_EQ(plain["html5"], false);
    events = seen();
    EXPECT_TRUE(has(events, "mousedown@plain-src"));
    EXPECT_TRUE(has(events, "mouseup@dst"));
}

TEST_F(PageActionsTest, FormInputIsSeenAsUserEdits) {
    seen();
    EXPECT_EQ(ok("fill", with(target("#text"), "value", "hello"))["value"], "hello");
    auto events = seen();
    EXPECT_TRUE(has(events, "input@text:insertReplacementText"));
    EXPECT_TRUE(has(events, "change@text"));

    // clear first removes the "hello" left by fill; then each of the two letters brings one
    // keydown and one insertText, hence the counts of 2.
    auto typed = ok("type", with(with(target("#text"), "text", "ab"), "clear", true));
    EXPECT_EQ(typed["value"], "ab");
    EXPECT_EQ(typed["trusted"], false);
    events = seen();
    EXPECT_TRUE(has(events, "input@text:deleteContentBackward"));
    EXPECT_EQ(count(events, "keydown@text"), 2);
    // The browser's own editing command fires these (so they are trusted).
    EXPECT_EQ(count(events, "input@text:insertText:trusted"), 2);

    // A letter outside ASCII frames the whole text as one composition.
    EXPECT_EQ(ok("type", with(target("#text"), "text", "é"))["value"], "abé");
    events = seen();
    ASSERT_TRUE(has(events, "compositionstart@text"));
    // Positions in the log are compared. The ASSERT before it has already ruled out a missing
    // compositionstart, whose position would be the end of the log.
    EXPECT_LT(std::find(events.begin(), events.end(), "compositionstart@text") - events.begin(),
              std::find(events.begin(), events.end(), "keydown@text") - events.begin());
    EXPECT_EQ(events.back(), "compositionend@text");

    // Passwords are filled but their value is not told back.
    EXPECT_FALSE(ok("fill", with(target("#pw"), "value", "s3cret")).contains("value"));
    EXPECT_FALSE(ok("type", with(target("#pw"), "text", "x")).contains("value"));

    // The editor is filled through the browser's editing command, so its input event is a trusted
    // insertText and not the insertReplacementText seen on the text field.
    auto editor = ok("fill", with(target("#editor"), "value", "new text"));
    EXPECT_EQ(editor["value"], "new text");
    EXPECT_TRUE(has(seen(), "input@editor:insertText:trusted"));

    struct Case {
        Ordered args;
        const char* kind;
        const char* message;
        const char* hint;
    };
    const Case failures[] = {
        {with(target("#date"), "value", "17/12/2026"), "usage", R"(value "17/12/2026" is not valid for <input type=date>)",
         "\"YYYY-MM-DD\""},
        {with(target("#sel"), "value", "a"), "not_editable", "use select_option for a <select>", nullptr},
        {with(target("#btn"), "value", "a"), "not_editable", "element is not editable", nullptr},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.args.dump());
        auto error = failure("fill", c.args);
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.message, c.message);
        if (c.hint) {
            // Details come as JSON text, so a string keeps its quotes: the expected hint is
            // "YYYY-MM-DD" with the quotation marks included.
            EXPECT_EQ(*error.detail("hint"), c.hint);
        }
        EXPECT_NE(error.detail("target"), nullptr);
    }
    // The date field takes the ISO form, and an empty value clears it without counting as invalid.
    EXPECT_EQ(ok("fill", with(target("#date"), "value", "2026-12-17"))["value"], "2026-12-17");
    EXPECT_EQ(ok("fill", with(target("#date"), "value", ""))["value"], "");
}

TEST_F(PageActionsTest, OptionsChecksAndFiles) {
    seen();
    // A plain string can name the label; the answer gives label, value and index, here Banana, b
    // and 1.
    auto chosen = ok("select_option", with(target("#sel"), "options", {"Banana"}));
    EXPECT_EQ(chosen["selected"], Ordered::parse(R"([{"label":"Banana","value":"b","index":1}])"));
    auto events = seen();
    EXPECT_TRUE(has(events, "input@sel"));
    EXPECT_TRUE(has(events, "change@sel"));
    auto many = ok("select_option", with(target("#multi"), "options", Ordered::parse(R"([{"index":0},{"label":"three"}])")));
    EXPECT_EQ(many["selected"].size(), 2u);

    EXPECT_EQ(failure("select_option", with(target("#sel"), "options", {"a", "b"})).message,
              "this <select> is not multiple; pass one option");
    auto missing = failure("select_option", with(target("#sel"), "options", Ordered::parse(R"([{"index":7}])")));
    EXPECT_EQ(missing.kind, "not_found");
    EXPECT_EQ(missing.message, R"(no option matches {"index":7})");
    // The error lists what could have been chosen: three options, so index 7 is out of range.
    EXPECT_EQ(Ordered::parse(*missing.detail("available")).size(), 3u);
    // "c" matches by value, while the message names the option by its label.
    EXPECT_EQ(failure("select_option", with(target("#sel"), "options", {"c"})).message, "option is disabled: Cherry");
    EXPECT_EQ(failure("select_option", with(target("#text"), "options", {"a"})).kind, "unsupported");

    // A label stands for its visually hidden checkbox; clicking the label checks it.
    auto check = ok("check_target", target("#lbl"));
    const auto checkbox_ref = check["ref"].get<std::string>();
    EXPECT_EQ(check["checked"], false);
    EXPECT_EQ(check["radio"], false);
    const auto label = ok("label_for", target("#cb"))["label"];
    // Two different actions must give one element the same ref, or refs could not be passed
    // between calls.
    EXPECT_EQ(label, ok("probe", target("#lbl"))["ref"]);
    seen();
    ok("click", {{"target", {{"ref", label}}}});
    // The label's own activation toggles the box, so the browser fires these.
    EXPECT_TRUE(has(seen(), "change@cb:trusted"));
    EXPECT_EQ(ok("check_target", {{"target", {{"ref", checkbox_ref}}}})["checked"], true);
    EXPECT_EQ(failure("check_target", target("#btn")).message, "element is not a checkbox, radio, or switch");

    // The size reported below counts decoded bytes: four base64 characters with one padding sign
    // make 2.
    Ordered file = {{"name", "hi.txt"}, {"base64", "aGk="}, {"mime", "text/plain"}};
    auto files = ok("set_files", with(target("#file"), "files", Ordered::array({file})));
    EXPECT_EQ(files["files"], Ordered::parse(R"([{"name":"hi.txt","size":2,"type":"text/plain"}])"));
    EXPECT_TRUE(has(seen(), "change@file"));
    EXPECT_EQ(failure("set_files", with(target("#file"), "files", Ordered::array({file, file}))).message,
              "this file input is not multiple; pass one file");
    // An empty list is a valid call that clears the file set before.
    EXPECT_EQ(ok("set_files", with(target("#file"), "files", Ordered::array()))["files"], Ordered::array());
    EXPECT_EQ(failure("set_files", with(target("#text"), "files", Ordered::array())).message,
              "set_input_files needs an <input type=file>");
}

TEST_F(PageActionsTest, ProbeTellsWhetherAnElementCanTakeAnAction) {
    auto probe = ok("probe", target("#btn"));
    EXPECT_TRUE(probe["ref"].is_string());
    EXPECT_EQ(probe["draggable"], false);
    // The probe's JSON goes through the native reader as well, and the click point must be the
    // centre of the rect within half a pixel.
    const auto record = read_probe(probe.dump());
    ASSERT_TRUE(record) << record.error().to_string();
    EXPECT_NEAR(record->point.x, record->rect.x + record->rect.width / 2, 0.5);
    EXPECT_EQ(ok("probe", target("#src"))["draggable"], true);

    EXPECT_EQ(failure("probe", target("#off")).kind, "disabled");
    // Hovering over a disabled element and scrolling to it are allowed; the default probe is not.
    ok("probe", with(target("#off"), "action", "hover"));
    ok("probe", with(target("#off"), "action", "scroll_to"));

    // With scrolling off the element stays below the viewport and the probe fails. The default
    // call after it scrolls and leaves the page moved, hence the reset to the top.
    auto below = failure("probe", with(target("#below"), "scroll", false));
    EXPECT_EQ(below.message, "element is outside the viewport after scrolling");
    EXPECT_NE(below.detail("rect"), nullptr);
    ok("probe", target("#below"));  // scrolls it in
    js("window.scrollTo(0, 0), 1");

    auto covered = failure("probe", target("#covered"));
    EXPECT_EQ(covered.kind, "covered");
    EXPECT_EQ(covered.message, "another element would receive the click");
    EXPECT_EQ(Ordered::parse(*covered.detail("covered_by"))["selector"], "div#fixed");

    // A centre beyond the right edge is aimed at the last column of pixels.
    auto wide = ok("probe", target("#wide"));
    // The viewport is 800 wide, so its columns run from 0 to 799 and a centre of exactly 800 lies
    // one past the last.
    EXPECT_EQ(wide["rect"]["x"].get<double>() + wide["rect"]["width"].get<double>() / 2, 800);
    EXPECT_EQ(wide["point"]["x"], 799);

    ok("probe", with(target("#text"), "action", "fill"));
    EXPECT_EQ(failure("probe", with(target("#btn"), "action", "type")).kind, "not_editable");

    auto box = ok("element_box", target("#btn"));
    // Document and viewport coordinates agree here because the page was scrolled back to the top.
    EXPECT_EQ(box["document"]["y"], box["rect"]["y"]);
    auto scrolled = ok("scroll_to", target("#below"));
    EXPECT_LT(scrolled["rect"]["y"].get<double>(), 600);
    js("window.scrollTo(0, 0), 1");
}

TEST_F(PageActionsTest, SettleWaitsForQuietOrItsLimit) {
    auto quiet = ok("settle");
    EXPECT_GE(quiet["elapsed_ms"].get<double>(), 150);
    EXPECT_LT(quiet["elapsed_ms"].get<double>(), 2000);

    // A change every 40 ms leaves no room for the 1000 ms of quiet asked for next, so that call
    // runs to its limit. With quiet_ms 20, a gap between two ticks can be enough.
    js("window.busy = setInterval(() => document.body.dataset.tick = Date.now(), 40), 1");
    // A long quiet period, so that a loaded machine's late timer is no quiet.
    auto busy = ok("settle", {{"quiet_ms", 1000}});
    EXPECT_GE(busy["elapsed_ms"].get<double>(), 2000);
    auto shorter = ok("settle", {{"quiet_ms", 20}, {"max_ms", 300}});
    EXPECT_GE(shorter["elapsed_ms"].get<double>(), 20);
    js("clearInterval(window.busy), 1");
    ok("frame");
}

TEST_F(PageActionsTest, MarksDrawAnOverlayAndClearRemovesIt) {
    auto marks = ok("marks");
    ASSERT_FALSE(marks["marks"].empty());
    EXPECT_EQ(marks["truncated"], false);
    EXPECT_EQ(marks["viewport"], Ordered::parse(R"({"width":800,"height":600,"device_pixel_ratio":1})"));
    // The overlay must not disturb the page: it is hidden from assistive technology, transparent
    // to the pointer, and has no shadow root that page script can reach.
    EXPECT_EQ(js("const h = document.querySelector('orvane-page-marks');"
                 "return h && h.getAttribute('aria-hidden') === 'true' && getComputedStyle(h).pointerEvents === 'none' && !h.shadowRoot;"),
              true);
    // The 3-pixel focusable span has a ref but no mark.
    auto tiny = ok("snapshot", {{"root", {{"selector", ".tiny"}}}});
    EXPECT_NE(tiny["text"].get<std::string>().find("[ref="), std::string::npos);
    for (const auto& mark : marks["marks"]) EXPECT_GE(mark["box"]["width"].get<double>(), 4);

    // Each mark sits on its element's box.
    const auto& first = marks["marks"][0];
    EXPECT_EQ(ok("element_box", {{"target", {{"ref", first["ref"]}}}})["rect"], first["box"]);

    auto one = ok("marks", {{"max_marks", 1}});
    EXPECT_EQ(one["marks"].size(), 1u);
    EXPECT_EQ(one["truncated"], true);
    // The second marks call replaces the first overlay and doesn't stack another on it.
    EXPECT_EQ(js("document.querySelectorAll('orvane-page-marks').length"), 1);

    ok("clear_marks");
    EXPECT_EQ(js("document.querySelectorAll('orvane-page-marks').length"), 0);
    // Clearing again with no overlay left must succeed.
    ok("clear_marks");
}

}  // namespace
}  // namespace orvane::browser::page_testing
