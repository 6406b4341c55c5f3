// The edit control: typing and editing keys, selection in UTF-16 units, the
// length limit, line breaks, the cue banner, notifications and colours, the
// clipboard keys, undo, word selection, the input method and the caret blink.
#include <ostrel/winsys/testing/winsys_fixture.h>

#include <ostrel/winsys/clipboard.h>
#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/edit.h>

namespace ostrel::winsys::testing {
namespace edit_tests {

// The parent logs the notifications its edit control sends, with the text at that moment.
Handler parent_logger(std::optional<ControlColors> colors = std::nullopt) {
    // Colours are captured by value because the handler outlives this call. A nullopt return marks
    // a message as not handled here, so just the notifications and the colour queries get an
    // answer of their own.
    return [colors](Hwnd, std::uint32_t msg, WParam w, LParam l) -> std::optional<LResult> {
        if (msg == WM_COMMAND) {
            const auto code = command_code(w);
            // The control's handle arrives in the LParam, and its text is read while the
            // notification is still being handled. A logged "change ab" therefore proves that the
            // new text was already stored when the parent was told.
            const std::string text = window_text(Hwnd(l));
            const char* name = code == EN_CHANGE      ? "change "
                               : code == EN_SETFOCUS  ? "setfocus"
                               : code == EN_KILLFOCUS ? "killfocus"
                               : code == EN_MAXTEXT   ? "maxtext"
                                                      : "other";
            // The text follows a change entry alone, so the expected logs read "change abc" but
            // plain "maxtext" or "setfocus". No entry names the control it came from, which
            // matters in tests with two of them.
            WinsysTest::note(std::string(name) + (code == EN_CHANGE ? text : ""));
            return 0;
        }
        // The WParam carries the address of a ControlColors that belongs to the sender and is
        // filled in place. Both messages get the same answer, so a disabled control keeps the
        // colours of an enabled one; without colours given, the query falls through to nullopt.
        if ((msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORSTATIC) && colors) {
            *reinterpret_cast<ControlColors*>(w) = *colors;
            return 1;
        }
        return std::nullopt;
    };
}

// Shared helpers for the edit tests. Keys go through the injected input queue and need pumping,
// while text and selection are set by messages whose effect is complete when the call returns.
class EditTest : public WinsysTest {
protected:
    Hwnd make_edit(Hwnd parent, std::uint32_t edit_style, std::string text = "") {
        // Some tests create two or three controls, so registering the class again must succeed as
        // well.
        EXPECT_TRUE(register_edit_class());
        CreateParams p;
        p.class_name = std::string(kEditClass);
        p.title = std::move(text);
        p.style = WS_CHILD | WS_VISIBLE | edit_style;
        // The pixel tests depend on this place: the control covers x 10 to 209 and y 10 to 69 of
        // its parent. Moving it means changing the points they sample.
        p.x = 10, p.y = 10, p.width = 200, p.height = 60;
        p.parent = parent;
        auto h = create_window(p);
        // EXPECT rather than ASSERT, as a fatal assertion can't be used in a function that returns
        // a value. On failure the test goes on with a Null handle.
        EXPECT_TRUE(h.has_value());
        return h.value_or(Hwnd::Null);
    }
    // Presses and releases one key inside its modifiers, ctrl outermost, then pumps so that the
    // effect can be checked right after the call. The argument is a virtual key and not a
    // character: type('A') enters "a", and shift is needed for "A".
    void type(std::uint32_t vk, bool ctrl = false, bool shift = false) {
        if (ctrl) inject_key({VK_CONTROL, true, 0});
        if (shift) inject_key({VK_SHIFT, true, 0});
        inject_key({vk, true, 0});
        inject_key({vk, false, 0});
        if (shift) inject_key({VK_SHIFT, false, 0});
        if (ctrl) inject_key({VK_CONTROL, false, 0});
        pump_pending();
    }
    // EM_GETSEL packs both ends into one result, in UTF-16 units. Equal ends mean a bare caret.
    static std::pair<std::uint32_t, std::uint32_t> selection(Hwnd edit) {
        const auto r = send_message(edit, EM_GETSEL, 0, 0);
        return {selection_start(r), selection_end(r)};
    }
    // Only a pointer to the caller's string is passed, which is enough because send_message
    // returns after the control has handled it.
    static void set_text(Hwnd edit, const std::string& text) { send_message(edit, WM_SETTEXT, 0, LParam(text.c_str())); }
    // Positions are signed so that an end of -1 can mean the end of the text: (0, -1) selects
    // everything.
    static void set_sel(Hwnd edit, std::int32_t a, std::int32_t b) { send_message(edit, EM_SETSEL, WParam(a), LParam(b)); }

    Hwnd top = Hwnd::Null;
};

TEST_F(EditTest, TypingAndEditingKeysNotifyTheParentWithTheNewText) {
    top = make_window(Rect::from_xywh(0, 0, 300, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, parent_logger());
    const Hwnd edit = make_edit(top, ES_AUTOHSCROLL);
    set_focus(edit);
    pump_pending();
    // Empties the log of the focus notification, so the list checked below holds nothing but the
    // effects of the keys.
    take_log();
    type('A', false, true);
    type('B');
    type(VK_LEFT);
    type('X');
    type(VK_BACK);
    type(VK_HOME);
    type(VK_DELETE);
    type(VK_RETURN);  // a single line takes no line break
    // Left puts the caret between "A" and "b", hence "Axb"; Backspace removes the x again, and
    // Home with Delete takes the "A". Moving the caret logs nothing, and neither does the refused
    // Enter.
    EXPECT_EQ(take_log(), (std::vector<std::string>{"change A", "change Ab", "change Axb", "change Ab", "change b"}));
    EXPECT_EQ(selection(edit), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
    // Ctrl+A selects everything; typing replaces the selection; shift+arrows extend it.
    set_text(edit, "hello world");
    type('A', true);
    EXPECT_EQ(selection(edit), (std::pair<std::uint32_t, std::uint32_t>{0, 11}));
    type(VK_END);
    // The selection grows from the caret at 11 back to the start of "world" at 6. The Z typed next
    // replaces these five units and leaves the caret at 7.
    type(VK_LEFT, true, true);
    EXPECT_EQ(selection(edit), (std::pair<std::uint32_t, std::uint32_t>{6, 11}));
    type('Z', false, true);
    EXPECT_EQ(window_text(edit), "hello Z");
    EXPECT_EQ(selection(edit), (std::pair<std::uint32_t, std::uint32_t>{7, 7}));
}

TEST_F(EditTest, PositionsCountUtf16UnitsAndNeverSplitAPairOrALineBreak) {
    top = make_window(Rect::from_xywh(0, 0, 300, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, parent_logger());
    const Hwnd edit = make_edit(top, ES_MULTILINE | ES_WANTRETURN, "é\r\n");
    set_focus(edit);
    set_sel(edit, 0, -1);
    // Three units for é, CR and LF, although é alone takes two bytes in UTF-8.
    EXPECT_EQ(selection(edit), (std::pair<std::uint32_t, std::uint32_t>{0, 3}));
    set_sel(edit, 2, 2);  // inside the line break: moved before it
    EXPECT_EQ(selection(edit), (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
    set_sel(edit, 3, 3);
    // WM_CHAR carries a whole code point here. This one needs two UTF-16 units, so the caret goes
    // from 3 to 5 and the length becomes 5.
    send_message(edit, WM_CHAR, WParam(U'\U0001F600'), 0);
    EXPECT_EQ(selection(edit), (std::pair<std::uint32_t, std::uint32_t>{5, 5}));
    EXPECT_EQ(send_message(edit, WM_GETTEXTLENGTH, 0, 0), 5);
    // One step left crosses the whole pair, 5 to 3, and the next crosses the whole line break, 3
    // to 1.
    type(VK_LEFT);
    EXPECT_EQ(selection(edit).first, 3u);
    type(VK_LEFT);
    EXPECT_EQ(selection(edit).first, 1u);
    type(VK_RETURN);  // a multi-line control takes Enter as "\r\n"
    EXPECT_EQ(window_text(edit), "é\r\n\r\n\U0001F600");
    // The text is now 1 + 2 + 2 + 2 = 7 units long, so this is its end. The first Backspace
    // removes the pair and the second one a complete "\r\n".
    set_sel(edit, 7, 7);
    type(VK_BACK);
    type(VK_BACK);
    EXPECT_EQ(window_text(edit), "é\r\n");
    char16_t buffer[8] = {};
    // The size counts char16_t units including room for the terminator, while the result of 3
    // leaves the terminator out.
    EXPECT_EQ(send_message(edit, WM_GETTEXT, 8, LParam(buffer)), 3);
    EXPECT_EQ(std::u16string(buffer), u"é\r\n");
}

TEST_F(EditTest, ATextAreaWrapsLongLinesAfterABlankAndMovesByDrawnLines) {
    top = make_window(Rect::from_xywh(0, 0, 300, 200), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, parent_logger());
    const Hwnd edit = make_edit(top, ES_MULTILINE | ES_WANTRETURN, "aaa bbb ccc\r\ndd");
    const Font font;
    // The width is measured and not written as a number, so the wrap falls after "bbb " whatever
    // the font's metrics. Units 0 to 7 are then the first drawn line, 8 to 10 are "ccc", the break
    // is 11 and 12, and "dd" is 13 and 14.
    const Size fits = measure_text("aaa bbb ", font);
    move_window(edit, 0, 0, fits.width + 2, 100);
    set_focus(edit);
    set_sel(edit, 1, 1);
    type(VK_DOWN);  // onto "ccc", drawn as the second line, at the same x
    EXPECT_EQ(selection(edit).first, 9u);
    type(VK_END);
    EXPECT_EQ(selection(edit).first, 11u);
    type(VK_DOWN);
    // The caret came from the end of "ccc", and "dd" is shorter, so it stops at that line's end.
    EXPECT_EQ(selection(edit).first, 15u);  // "dd" after the line break
    type(VK_HOME, false, true);
    EXPECT_EQ(selection(edit), (std::pair<std::uint32_t, std::uint32_t>{13, 15}));
    type(VK_UP);
    type(VK_UP);
    // Two lines up from "dd" is the first drawn line, units 0 to 7. The exact unit depends on
    // glyph widths, so only the line is checked.
    EXPECT_LT(selection(edit).first, 8u);
    // A click on the second drawn line lands in "ccc".
    const Point at = client_to_screen(edit, {fits.width / 4, fits.height + fits.height / 2});
    inject_pointer({PointerInput::Kind::Down, PointerButton::Left, at});
    inject_pointer({PointerInput::Kind::Up, PointerButton::Left, at});
    pump_pending();
    EXPECT_GE(selection(edit).first, 8u);
    EXPECT_LE(selection(edit).first, 11u);
    // With ES_AUTOHSCROLL the same text is one drawn line until its break.
    const Hwnd scrolling = make_edit(top, ES_MULTILINE | ES_AUTOHSCROLL, "aaa bbb ccc\r\ndd");
    // The same narrow width as before, so the style alone makes the difference. Down now goes from
    // unit 1 of the first line to unit 1 of "dd", 13 + 1 = 14.
    move_window(scrolling, 0, 0, fits.width + 2, 100);
    set_focus(scrolling);
    set_sel(scrolling, 1, 1);
    type(VK_DOWN);
    EXPECT_EQ(selection(scrolling).first, 14u);
}

TEST_F(EditTest, TheLimitCutsWhatIsTypedOrReplacedAndZeroGivesTheLargest) {
    top = make_window(Rect::from_xywh(0, 0, 300, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, parent_logger());
    const Hwnd edit = make_edit(top, 0);
    EXPECT_EQ(send_message(edit, EM_GETLIMITTEXT, 0, 0), LResult(kEditDefaultLimit));
    send_message(edit, EM_LIMITTEXT, 3, 0);
    set_focus(edit);
    pump_pending();
    take_log();
    for (auto vk : {'A', 'B', 'C', 'D'}) type(std::uint32_t(vk));
    EXPECT_EQ(window_text(edit), "abc");
    // The fourth key finds the text full: it is reported as "maxtext" with no change entry.
    EXPECT_EQ(take_log(), (std::vector<std::string>{"change a", "change ab", "change abc", "maxtext"}));
    set_sel(edit, 0, 1);
    const std::string pasted = "\U0001F600xy";  // room for 1 unit: the pair is not split
    send_message(edit, EM_REPLACESEL, 0, LParam(pasted.c_str()));
    // Replacing "a" leaves two units of three in use. The pair needs two and is dropped together
    // with what follows it, yet the selected "a" is still gone, so a change is logged before the
    // "maxtext".
    EXPECT_EQ(window_text(edit), "bc");
    EXPECT_EQ(take_log(), (std::vector<std::string>{"change bc", "maxtext"}));
    send_message(edit, EM_LIMITTEXT, 0, 0);
    EXPECT_EQ(send_message(edit, EM_GETLIMITTEXT, 0, 0), LResult(kEditLargestLimit));
    // A single line takes pasted text up to its first line break.
    const std::string lines = "one\r\ntwo";
    send_message(edit, EM_REPLACESEL, 0, LParam(lines.c_str()));
    // The caret was left at 0 by the replacement before, so "one" lands in front of "bc".
    EXPECT_EQ(window_text(edit), "onebc");
}

TEST_F(EditTest, SetTextFocusAndCueBannerNotifyAndAnswerAsDesigned) {
    top = make_window(Rect::from_xywh(0, 0, 300, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, parent_logger());
    const Hwnd edit = make_edit(top, ES_PASSWORD, "secret");
    const Hwnd area = make_edit(top, ES_MULTILINE);
    pump_pending();
    take_log();
    set_sel(edit, 6, 6);
    set_text(edit, "new");
    EXPECT_EQ(selection(edit), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));  // the caret starts over
    set_focus(edit);
    set_focus(area);
    // The log is read without pumping, so these notifications must arrive while set_text and
    // set_focus run. The first "setfocus" is from the password control, the second from the text
    // area, after the other's "killfocus".
    EXPECT_EQ(take_log(), (std::vector<std::string>{"change new", "setfocus", "killfocus", "setfocus"}));
    const std::string cue = "Search";
    EXPECT_EQ(send_message(edit, EM_SETCUEBANNER, 1, LParam(cue.c_str())), 1);
    std::string read;
    // The answer is written into the std::string whose address is passed, so it must outlive the
    // call.
    EXPECT_EQ(send_message(edit, EM_GETCUEBANNER, 0, LParam(&read)), 1);
    EXPECT_EQ(read, "Search");
    EXPECT_EQ(send_message(area, EM_SETCUEBANNER, 1, LParam(cue.c_str())), 0);  // none on several lines
    EXPECT_EQ(window_text(edit), "new");  // the mask is only drawn
}

TEST_F(EditTest, ThePaintUsesTheParentsColoursAndDisabledControlsTakeNoTyping) {
    ControlColors colors{Color::rgb(0x000000), Color::rgb(0xFF0000)};
    top = make_window(Rect::from_xywh(0, 0, 300, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, parent_logger(colors));
    const Hwnd edit = make_edit(top, 0, "x");
    pump_pending();
    auto frame = compose_window(top);
    ASSERT_TRUE(frame);
    // Sampled near the right and bottom edges, where the one letter cannot reach. Pure red shows
    // that the second colour given above fills the background.
    const auto px = frame->at(200, 60);  // inside the control, past its text
    EXPECT_EQ(pixel_r(px), 255);
    EXPECT_EQ(pixel_g(px), 0);
    enable_window(edit, false);
    set_focus(edit);
    pump_pending();
    // The character is sent straight to the control, so the control itself has to refuse it; key
    // routing plays no part.
    send_message(edit, WM_CHAR, WParam(U'y'), 0);
    EXPECT_EQ(window_text(edit), "x");
    pump_pending();
    frame = compose_window(top);
    ASSERT_TRUE(frame);
    EXPECT_EQ(pixel_r(frame->at(200, 60)), 255);  // the static colours apply while disabled
}

TEST_F(EditTest, ClipboardKeysCopyCutAndPasteAndUndoStepsBackOneRunAtATime) {
    top = make_window(Rect::from_xywh(0, 0, 300, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, parent_logger());
    const Hwnd edit = make_edit(top, ES_AUTOHSCROLL, "hello world");
    set_focus(edit);
    set_sel(edit, 6, 11);
    type('C', true);
    EXPECT_EQ(clipboard_text(), "world");
    type('X', true);
    EXPECT_EQ(window_text(edit), "hello ");
    // What another program put there arrives through the reader; one line only.
    ASSERT_TRUE(set_clipboard_text("你好\nnext"));
    type('V', true);
    EXPECT_EQ(window_text(edit), "hello 你好");
    // The cut left the caret at 6 and the paste adds two units. The bare "\n" ends the pasted text
    // just as "\r\n" does.
    EXPECT_EQ(selection(edit), (std::pair<std::uint32_t, std::uint32_t>{8, 8}));
    type('!', false, true);  // typing after the paste is a step of its own
    type('1');
    struct Step {
        std::uint32_t key;
        std::string text;
    };
    // The steps run on one control and build on each other: three undos lead back to the starting
    // text, a fourth changes nothing, and two redos bring back the cut and then the paste.
    for (const auto& [key, text] : std::vector<Step>{{'Z', "hello 你好"},     // the typed run
                                                      {'Z', "hello "},         // the paste
                                                      {'Z', "hello world"},    // the cut
                                                      {'Z', "hello world"},    // nothing left
                                                      {'Y', "hello "},         // redo the cut
                                                      {'Y', "hello 你好"}}) {
        type(key, true);
        EXPECT_EQ(window_text(edit), text) << char(key);
    }
    // A caret move ends a run; a run of deletions is one step; text the program sets clears the history.
    type(VK_END);
    type(VK_BACK);
    type(VK_BACK);
    EXPECT_EQ(window_text(edit), "hello ");
    // Both deletions return with one undo, since they form one run.
    type('Z', true);
    EXPECT_EQ(window_text(edit), "hello 你好");
    set_text(edit, "set");
    EXPECT_EQ(send_message(edit, EM_CANUNDO, 0, 0), 0);
    type('Z', true);
    EXPECT_EQ(window_text(edit), "set");
}

TEST_F(EditTest, APasswordIsNeverCopiedAndAFailedReadPastesNothing) {
    top = make_window(Rect::from_xywh(0, 0, 300, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, parent_logger());
    const Hwnd edit = make_edit(top, ES_PASSWORD, "secret");
    set_focus(edit);
    set_sel(edit, 0, -1);
    type('C', true);
    type('X', true);
    EXPECT_EQ(clipboard_text(), std::nullopt);
    // The cut is refused as a whole: nothing is copied, and nothing is deleted either.
    EXPECT_EQ(window_text(edit), "secret");
    // Another program owns the clipboard but does not answer in time.
    set_clipboard_reader([](std::chrono::milliseconds, std::size_t) -> std::expected<std::string, Error> {
        return std::unexpected(Error::ClipboardUnavailable);
    });
    type('V', true);
    // Everything is still selected here, so a paste that removed the selection before its read
    // succeeded would leave the text empty.
    EXPECT_EQ(window_text(edit), "secret");
    // An answer over the cap or not UTF-8 is refused whoever sent it.
    for (std::string answer : {std::string(kClipboardReadCap + 1, 'a'), std::string("\xff\xfe")}) {
        // The answer is captured by copy because the reader stays installed after this statement.
        // The long answer is a single byte over the cap.
        set_clipboard_reader([answer](std::chrono::milliseconds, std::size_t) -> std::expected<std::string, Error> {
            return answer;
        });
        EXPECT_EQ(read_clipboard_text(), std::unexpected(Error::ClipboardUnavailable));
    }
}

TEST_F(EditTest, WhatAPersonSelectsBecomesThePrimarySelectionButNeverAPassword) {
    top = make_window(Rect::from_xywh(0, 0, 400, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, parent_logger());
    const Hwnd edit = make_edit(top, ES_AUTOHSCROLL, "hello 世界");
    move_window(edit, 0, 0, 380, 60);
    set_focus(edit);
    // A program's own selection is not the person's.
    set_sel(edit, 0, 5);
    EXPECT_EQ(primary_selection_text(), std::nullopt);
    type(VK_END);
    // End puts the caret at 8, and two steps back with shift cover units 6 to 8, the two CJK
    // characters.
    type(VK_LEFT, false, true);
    type(VK_LEFT, false, true);
    EXPECT_EQ(primary_selection_text(), "世界");
    EXPECT_EQ(clipboard_text(), std::nullopt);  // selecting is not copying
    type('A', true);
    EXPECT_EQ(primary_selection_text(), "hello 世界");

    // A drag offers what it covers when the button goes up, not on the way.
    std::vector<std::string> offered;
    set_primary_selection_offer([&](std::shared_ptr<const std::string> text, std::uint64_t) { offered.push_back(*text); });
    const Font font;
    const Point from = client_to_screen(edit, {1, 30});
    // The measured width of "hello" is where its last letter ends, so the drag stops at unit 5 in
    // any font.
    const Point to = client_to_screen(edit, {std::int32_t(measure_text("hello", font).width), 30});
    inject_pointer({PointerInput::Kind::Down, PointerButton::Left, from});
    inject_pointer({PointerInput::Kind::Move, PointerButton::None, {from.x + 5, from.y}});
    inject_pointer({PointerInput::Kind::Move, PointerButton::None, to});
    pump_pending();
    EXPECT_TRUE(offered.empty());
    inject_pointer({PointerInput::Kind::Up, PointerButton::Left, to});
    pump_pending();
    EXPECT_EQ(offered, std::vector<std::string>{"hello"});
    // The callback refers to a local vector, so it must be taken off before the test returns.
    set_primary_selection_offer(nullptr);

    // Another program selecting something ends ours; a password never gets there.
    primary_selection_lost(1'000'000);
    EXPECT_EQ(primary_selection_text(), "hello");
    const Hwnd secret = make_edit(top, ES_PASSWORD, "secret");
    set_focus(secret);
    clock->advance(std::chrono::seconds(1));
    type(VK_END);
    type(VK_HOME, false, true);
    type('A', true);
    EXPECT_EQ(primary_selection_text(), "hello");
}

TEST_F(EditTest, ADoubleClickSelectsTheWordUnderItInMixedLatinAndCjkText) {
    top = make_window(Rect::from_xywh(0, 0, 400, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, parent_logger());
    const std::string line = "abc 你好世界,def";  // UTF-16: abc=0..3, blank, 你好世界=4..8, comma, def=9..12
    const Hwnd edit = make_edit(top, ES_AUTOHSCROLL, line);
    move_window(edit, 0, 0, 380, 60);
    // The cases give UTF-16 positions, so prefixes are cut from this form and turned back to UTF-8
    // for measuring.
    const std::u16string units = utf8_to_utf16(line);
    struct Case {
        std::uint32_t inside;  // a unit whose middle is clicked
        std::uint32_t begin, end;
    };
    for (const auto& c : std::vector<Case>{{1, 0, 3}, {5, 4, 8}, {7, 4, 8}, {8, 8, 9}, {10, 9, 12}, {3, 3, 4}}) {
        const Font font;
        // The widths of the text up to the unit and through it enclose its glyph, and their mean
        // is its middle. For unit 5 these are the first 5 and the first 6 units. A click near an
        // edge could count for the neighbour.
        const double before = measure_text(utf16_to_utf8(units.substr(0, c.inside)), font).width;
        const double after = measure_text(utf16_to_utf8(units.substr(0, c.inside + 1)), font).width;
        const Point at = client_to_screen(edit, {std::int32_t((before + after) / 2), 30});
        // The clock stands still between the two clicks, which lets them count as a double click.
        for (int i = 0; i < 2; ++i) {
            inject_pointer({PointerInput::Kind::Down, PointerButton::Left, at});
            inject_pointer({PointerInput::Kind::Up, PointerButton::Left, at});
        }
        pump_pending();
        EXPECT_EQ(selection(edit), (std::pair<std::uint32_t, std::uint32_t>{c.begin, c.end})) << c.inside;
        clock->advance(std::chrono::seconds(1));  // the next case's first click is a click of its own
    }
}

TEST_F(EditTest, AnInputMethodCommitIsOneChangeAndTheComposedTextIsNotTheControls) {
    top = make_window(Rect::from_xywh(0, 0, 300, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, parent_logger());
    const Hwnd edit = make_edit(top, ES_AUTOHSCROLL, "ab");
    set_focus(edit);
    set_sel(edit, 1, 1);
    pump_pending();
    take_log();
    send_message(edit, WM_IME_STARTCOMPOSITION, 0, 0);
    for (const char* composing : {"n", "ni", "nihao"})
        send_message(edit, WM_IME_COMPOSITION, WParam(composing), GCS_COMPSTR);
    // The composing text has passed through three stages by now, and neither the control's text
    // nor the parent's log shows it.
    EXPECT_EQ(window_text(edit), "ab");
    EXPECT_TRUE(take_log().empty());
    const std::string committed = "你好";
    send_message(edit, WM_IME_COMPOSITION, WParam(committed.c_str()), GCS_RESULTSTR);
    send_message(edit, WM_IME_ENDCOMPOSITION, 0, 0);
    EXPECT_EQ(take_log(), (std::vector<std::string>{"change a你好b"}));
    EXPECT_EQ(send_message(edit, WM_GETTEXTLENGTH, 0, 0), 4);
    // The commit went in at 1 and is two units long, so the caret ends at 3.
    EXPECT_EQ(selection(edit), (std::pair<std::uint32_t, std::uint32_t>{3, 3}));
    type('Z', true);  // the commit is one undo step
    EXPECT_EQ(window_text(edit), "ab");
}

TEST_F(EditTest, TheCaretBlinksOnTheClockWhileFocusedAndShowsAgainAfterAMove) {
    top = make_window(Rect::from_xywh(0, 0, 300, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, parent_logger());
    const Hwnd edit = make_edit(top, ES_AUTOHSCROLL);
    // The caret of an empty control is the only dark ink in its left edge.
    auto caret_drawn = [&] {
        // Pumping comes first so that a blink that is due and its repaint are done before the
        // frame is composed.
        pump_pending();
        auto frame = compose_window(top);
        EXPECT_TRUE(frame);
        if (!frame) return false;
        // The control starts at x 10, so these are its four leftmost columns, and y 40 is its
        // middle row. Red under 128 counts as dark.
        for (std::int32_t x = 10; x < 14; ++x)
            if (pixel_r(frame->at(x, 40)) < 128) return true;
        return false;
    };
    EXPECT_FALSE(caret_drawn());
    set_focus(edit);
    EXPECT_TRUE(caret_drawn());
    clock->advance(std::chrono::milliseconds(kCaretBlinkMs));
    EXPECT_FALSE(caret_drawn());
    clock->advance(std::chrono::milliseconds(kCaretBlinkMs));
    EXPECT_TRUE(caret_drawn());
    clock->advance(std::chrono::milliseconds(kCaretBlinkMs));
    // Fatal here, because the next check means something only if the caret is hidden at this
    // moment.
    ASSERT_FALSE(caret_drawn());
    // Home has nowhere to go in an empty control, yet the key alone brings the caret back without
    // the clock moving.
    type(VK_HOME);
    EXPECT_TRUE(caret_drawn());
    // The caret was showing just before and the clock has not advanced, so it disappears because
    // of the lost focus and not by a blink.
    set_focus(top);
    EXPECT_FALSE(caret_drawn());
}

}  // namespace edit_tests
}  // namespace ostrel::winsys::testing
