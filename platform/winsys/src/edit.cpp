// The edit control (see edit.h). Its state lives beside the window record, keyed
// by handle, because the window's user data belongs to whoever subclasses it.
// Everything but the map runs on the control's own thread.
#include <ostrel/winsys/accessibility.h>
#include <ostrel/winsys/clipboard.h>
#include <ostrel/winsys/edit.h>
#include <ostrel/winsys/window_system.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace ostrel::winsys {

// Named, not anonymous: unity batches share one translation unit.
namespace edit_impl {

// Implements a text edit control as a window procedure over a per-window EditState. edit_proc
// finds the state by handle and turns messages into caret moves, edits and paints. User edits pass
// through replace_selection, which calls remember for undo before it touches the text; replacing,
// undo and WM_SETTEXT end in set_text_and_notify, which updates the window text, the view and then
// the parent. Hit testing, caret placement and painting share visual_lines, so they agree on where
// lines break. Positions are UTF-16 offsets that must not fall inside a surrogate pair or "\r\n".
// The mutex guards the map, not the states in it.
struct EditState {
    std::u16string text;
    std::uint32_t anchor = 0;  // the fixed end of the selection
    std::uint32_t caret = 0;   // the moving end, where the caret is drawn
    // Counted in UTF-16 units, so a character outside the BMP uses two.
    std::uint32_t limit = kEditDefaultLimit;
    // The hint drawn while a single-line control is empty.
    std::u16string cue;
    bool cue_when_focused = false;
    Font font;
    // Tells WM_GETFONT whether a font was set or the default one is in use.
    bool has_font = false;
    // Pixels of text hidden to the left of and above the client area; keep_caret_visible adjusts
    // both.
    double scroll_x = 0;
    double scroll_y = 0;
    // True from button down to button up, or until focus is lost; holds back the primary selection
    // during a drag.
    bool selecting = false;
    bool selecting_words = false;  // a double click's drag extends by words
    std::uint32_t word_anchor_end = 0;
    // Undo history: the text and selection before each step.
    struct Snapshot {
        // A full copy of the text, not a difference, so restoring needs no other step.
        std::u16string text;
        std::uint32_t anchor = 0, caret = 0;
    };
    std::vector<Snapshot> undo, redo;
    enum class Run : std::uint8_t { None, Typing, Deleting } run = Run::None;  // the step still growing
    std::u16string composing;  // the input method's text being composed, not yet in `text`
    // The blink phase, flipped by WM_TIMER.
    bool caret_shown = true;
};

struct EditRegistry {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<EditState>> states;
};

EditRegistry& edits() {
    static auto* r = new EditRegistry;  // used by windows destroyed during static destruction
    return *r;
}

// Hands out a shared pointer, so a caller's state outlives its removal from the map. Null before
// WM_NCCREATE and after WM_NCDESTROY.
std::shared_ptr<EditState> edit_state(Hwnd hwnd) {
    std::lock_guard lock(edits().mutex);
    auto it = edits().states.find(std::uintptr_t(hwnd));
    return it == edits().states.end() ? nullptr : it->second;
}

constexpr char16_t kCr = u'\r';
constexpr char16_t kLf = u'\n';

bool is_high(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::uint32_t sel_start(const EditState& s) { return std::min(s.anchor, s.caret); }
std::uint32_t sel_end(const EditState& s) { return std::max(s.anchor, s.caret); }

// One step left or right over a code point, and over "\r\n" as one.
std::uint32_t step_back(const std::u16string& t, std::uint32_t pos) {
    if (pos == 0) return 0;
    // "\r\n" and a surrogate pair are each two units long, hence the look at two units. From 3 in
    // "a\r\nb" this gives 1.
    if (pos >= 2 && ((t[pos - 2] == kCr && t[pos - 1] == kLf) || (is_high(t[pos - 2]) && is_low(t[pos - 1]))))
        return pos - 2;
    return pos - 1;
}
// The mirror of step_back; at the end of the text it stays there, so loops need their own end
// test.
std::uint32_t step_forward(const std::u16string& t, std::uint32_t pos) {
    if (pos >= t.size()) return std::uint32_t(t.size());
    if (pos + 1 < t.size() && ((t[pos] == kCr && t[pos + 1] == kLf) || (is_high(t[pos]) && is_low(t[pos + 1]))))
        return pos + 2;
    return pos + 1;
}
// A position never splits a surrogate pair or a line break.
std::uint32_t snap(const std::u16string& t, std::uint32_t pos) {
    pos = std::min<std::uint32_t>(pos, std::uint32_t(t.size()));
    // Inside a pair the position moves back, never forward: 2 in "a\r\nb" becomes 1.
    if (pos > 0 && pos < t.size() && ((t[pos - 1] == kCr && t[pos] == kLf) || (is_high(t[pos - 1]) && is_low(t[pos]))))
        return pos - 1;
    return pos;
}

// For Ctrl+arrow, whatever is not a blank or a break belongs to a word, punctuation included.
// Double clicks use the finer char_class instead.
bool is_word_char(char16_t c) { return !(c == u' ' || c == u'\t' || c == kCr || c == kLf); }

// Skips blanks first, then the word before them: from 4 in "ab  cd" it goes to 2 and then to 0.
std::uint32_t word_back(const std::u16string& t, std::uint32_t pos) {
    while (pos > 0 && !is_word_char(t[pos - 1])) pos = step_back(t, pos);
    while (pos > 0 && is_word_char(t[pos - 1])) pos = step_back(t, pos);
    return pos;
}
// Skips the rest of the word and then the blanks, so it lands on the next word's start: from 0 in
// "ab  cd" to 4.
std::uint32_t word_forward(const std::u16string& t, std::uint32_t pos) {
    while (pos < t.size() && is_word_char(t[pos])) pos = step_forward(t, pos);
    while (pos < t.size() && !is_word_char(t[pos])) pos = step_forward(t, pos);
    return pos;
}

// Word selection: a word is a run of one class. CJK text has no blanks
// between words, so a run of ideographs or kana counts as one word and never
// joins the Latin letters beside it.
enum class CharClass : std::uint8_t { Blank, Word, Cjk, Symbol };

// `pos` must be below the text size. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; an
// unpaired surrogate comes back as it is.
char32_t code_point_at(const std::u16string& t, std::uint32_t pos) {
    if (is_high(t[pos]) && pos + 1 < t.size() && is_low(t[pos + 1]))
        return 0x10000 + ((char32_t(t[pos]) - 0xD800) << 10) + (char32_t(t[pos + 1]) - 0xDC00);
    return t[pos];
}

CharClass char_class(char32_t c) {
    // The ideographic space 0x3000 must be caught here, because the symbol range below includes
    // it.
    if (c == U' ' || c == U'\t' || c == U'\r' || c == U'\n' || c == 0x3000 || c == 0xA0) return CharClass::Blank;
    if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
        (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3FFFF))
        return CharClass::Cjk;
    if (c < 0x80) {
        const bool alnum = (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
        return alnum || c == U'_' ? CharClass::Word : CharClass::Symbol;
    }
    // General, CJK and full-width punctuation. The full-width digits 0xFF10 to 0xFF19 lie between
    // the last two ranges and so count as Word.
    if ((c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F) ||
        (c >= 0xFF1A && c <= 0xFF20))
        return CharClass::Symbol;
    // The rest counts as letters, so accented Latin, Greek and Cyrillic words stay whole.
    return CharClass::Word;
}

// The word around `pos`: the run holding the character after it, or the one
// before it at the end of a line.
std::pair<std::uint32_t, std::uint32_t> word_at(const std::u16string& t, std::uint32_t pos) {
    if (t.empty()) return {0, 0};
    if (pos >= t.size() || t[pos] == kCr || t[pos] == kLf) {
        // An empty line has no character to choose, so the range is empty.
        if (pos == 0 || t[pos - 1] == kLf) return {pos, pos};
        // Past the end of "foo bar", 7 becomes 6, and the run found is {4, 7}.
        pos = step_back(t, pos);
    }
    const CharClass c = char_class(code_point_at(t, pos));
    std::uint32_t begin = pos, end = step_forward(t, pos);
    while (begin > 0) {
        const std::uint32_t b = step_back(t, begin);
        // Breaks are in class Blank, so without this test a run of blanks would spread over
        // several lines.
        if (t[b] == kCr || t[b] == kLf || char_class(code_point_at(t, b)) != c) break;
        begin = b;
    }
    while (end < t.size() && t[end] != kCr && t[end] != kLf && char_class(code_point_at(t, end)) == c)
        end = step_forward(t, end);
    return {begin, end};
}

// Stops at either break character, so a lone "\n" ends a line just as "\r\n" does.
std::uint32_t line_end(const std::u16string& t, std::uint32_t pos) {
    while (pos < t.size() && t[pos] != kCr && t[pos] != kLf) ++pos;
    return pos;
}

bool multiline(Hwnd hwnd) { return style(hwnd) & ES_MULTILINE; }

void notify_parent(Hwnd hwnd, std::uint32_t code) {
    const Hwnd p = parent(hwnd);
    // The id half of wParam is always 0; a parent tells its edit controls apart by the handle in
    // lParam.
    if (p != Hwnd::Null) send_message(p, WM_COMMAND, make_command_wparam(0, code), LParam(hwnd));
}

// ---------------------------------------------------------------- geometry

double line_height(const EditState& s) {
    // At least 1, because hit_test divides by it.
    return std::max(1, measure_text("Ag", s.font).height);
}

// What is drawn for text[from, to): the text, or one mask dot per code point.
std::string shown(Hwnd hwnd, const std::u16string& t, std::uint32_t from, std::uint32_t to) {
    // `to` must not be below `from`, as the length is an unsigned difference.
    if (!(style(hwnd) & ES_PASSWORD)) return utf16_to_utf8(std::u16string_view(t).substr(from, to - from));
    std::string out;
    for (std::uint32_t i = from; i < to; i = step_forward(t, i)) out += "\u25CF";
    return out;
}

// A line as drawn: text[begin, end). A multi-line control without
// ES_AUTOHSCROLL wraps long lines after their last blank that fits (or inside a
// word too long for a line); the next line then begins at `end`. After a line
// break it begins past the "\r\n".
struct VisualLine {
    std::uint32_t begin = 0, end = 0;
};

// Measures what is drawn, so in a password control widths are those of the dots. The range is
// measured as one piece, not summed by character.
double span_width(Hwnd hwnd, const EditState& s, std::uint32_t from, std::uint32_t to) {
    if (to <= from) return 0;
    return measure_text(shown(hwnd, s.text, from, to), s.font).width;
}

bool wraps(Hwnd hwnd) {
    const auto st = style(hwnd);
    return (st & ES_MULTILINE) && !(st & ES_AUTOHSCROLL);
}

// Breaks the text into drawn lines. The result holds at least one line, even for empty text, and
// callers index it without a check. It is rebuilt on each call and measures text repeatedly when
// wrapping, so callers keep it in a local.
std::vector<VisualLine> visual_lines(Hwnd hwnd, const EditState& s) {
    std::vector<VisualLine> out;
    const auto& t = s.text;
    const double limit = client_rect(hwnd).width();
    // With no client width yet, wrapping is off; otherwise each code point would get its own line.
    const bool wrap = wraps(hwnd) && limit > 0;
    std::uint32_t begin = 0;
    for (;;) {
        // A single-line control is one line whatever its text holds.
        const std::uint32_t end = multiline(hwnd) ? line_end(t, begin) : std::uint32_t(t.size());
        std::uint32_t p = begin;
        while (wrap && span_width(hwnd, s, p, end) > limit) {
            std::uint32_t q = step_forward(t, p);  // at least one code point a line
            // Grows the piece by a step while it still fits, so q ends at the last position within
            // the width.
            for (std::uint32_t n = step_forward(t, q); q < end && n <= end && span_width(hwnd, s, p, n) <= limit;
                 n = step_forward(t, q))
                q = n;
            std::uint32_t cut = q;
            // Looks back for a blank to break after. If 8 characters of "hello world" fit, q is 8,
            // the blank at index 5 gives cut 6, and the lines are {0, 6} and {6, 11}. With no
            // blank the cut stays at q.
            for (std::uint32_t i = q; i > p + 1; --i)
                if (t[i - 1] == u' ' || t[i - 1] == u'\t') {
                    cut = i;
                    break;
                }
            out.push_back({p, cut});
            p = cut;
        }
        out.push_back({p, end});
        // Text that ends in a break does not return here: "ab\r\n" has end 2 of 4, so another
        // round adds the empty line {4, 4}.
        if (end >= t.size()) return out;
        begin = step_forward(t, end);
    }
}

// The line holding `pos`; a position where a wrapped line ends is the next line's start.
std::size_t line_of(const std::vector<VisualLine>& lines, std::uint32_t pos) {
    std::size_t i = 0;
    while (i + 1 < lines.size() && lines[i + 1].begin <= pos) ++i;
    return i;
}

// Measured from the start of the line that line_of picks, so a position at a wrap gives 0 on the
// lower line.
double text_x(Hwnd hwnd, const EditState& s, const std::vector<VisualLine>& lines, std::uint32_t pos) {
    return span_width(hwnd, s, lines[line_of(lines, pos)].begin, pos);
}

double top_offset(Hwnd hwnd, const EditState& s) {
    if (multiline(hwnd)) return 0;
    // Centres the one line vertically, and never puts it above the top edge of a low control.
    return std::max(0.0, (client_rect(hwnd).height() - line_height(s)) / 2);
}

// The position of a line nearest to x (in text pixels, scrolling undone).
std::uint32_t nearest_in_line(Hwnd hwnd, const EditState& s, const VisualLine& line, double x) {
    std::uint32_t best = line.begin;
    // The line's start is the first candidate, at distance |x|. With characters 10 wide and x = 14
    // the distances are 14, 4 and 6, so the position after the first wins.
    double best_distance = std::abs(x);
    for (std::uint32_t i = line.begin; i < line.end;) {
        i = step_forward(s.text, i);
        const double d = std::abs(span_width(hwnd, s, line.begin, i) - x);
        // Strictly less, so a tie keeps the earlier position.
        if (d < best_distance) best = i, best_distance = d;
    }
    return best;
}

// The text position nearest to a client point.
std::uint32_t hit_test(Hwnd hwnd, const EditState& s, Point p) {
    const auto lines = visual_lines(hwnd, s);
    std::size_t index = 0;
    if (multiline(hwnd)) {
        const auto wanted = std::int64_t(std::floor((p.y + s.scroll_y) / line_height(s)));
        // During a drag the pointer may be above the first line or below the last; clamping picks
        // the nearest one.
        index = std::size_t(std::clamp<std::int64_t>(wanted, 0, std::int64_t(lines.size()) - 1));
    }
    return nearest_in_line(hwnd, s, lines[index], p.x + s.scroll_x);
}

// Scrolls just enough to show the caret and leaves the offsets alone if it is already in view.
void keep_caret_visible(Hwnd hwnd, EditState& s) {
    const Rect r = client_rect(hwnd);
    const auto lines = visual_lines(hwnd, s);
    const double x = text_x(hwnd, s, lines, s.caret);
    // Two pixels stay free at the right for the caret itself: with width 100 and x = 150 the
    // scroll becomes 52, which draws the caret at 98.
    if (x - s.scroll_x > r.width() - 2) s.scroll_x = x - r.width() + 2;
    // Tested after the right edge, so the caret's own x wins in a control too narrow for both.
    if (x < s.scroll_x) s.scroll_x = x;
    if (s.scroll_x < 0) s.scroll_x = 0;
    if (multiline(hwnd)) {
        const double lh = line_height(s);
        const double y = double(line_of(lines, s.caret)) * lh;
        // Bottom first, then top: where a line is taller than the control, its top is what shows.
        if (y + lh - s.scroll_y > r.height()) s.scroll_y = y + lh - r.height();
        if (y < s.scroll_y) s.scroll_y = y;
        if (s.scroll_y < 0) s.scroll_y = 0;
    }
}

// The caret where text typed next goes, in client pixels.
Rect caret_rect(Hwnd hwnd, const EditState& s) {
    const auto lines = visual_lines(hwnd, s);
    const double lh = line_height(s);
    const double x = text_x(hwnd, s, lines, s.caret) - s.scroll_x;
    const double y = top_offset(hwnd, s) + double(line_of(lines, s.caret)) * lh - s.scroll_y;
    return Rect::from_xywh(std::int32_t(x), std::int32_t(y), 1, std::int32_t(std::ceil(lh)));
}

// To be called after the text, caret, font or size changes. Scrolling comes first because the
// repaint and the spot given to the input method depend on the offsets.
void changed_view(Hwnd hwnd, EditState& s) {
    keep_caret_visible(hwnd, s);
    invalidate_rect(hwnd, std::nullopt, true);
    // The input method's candidates open at the caret.
    if (focus() == hwnd) {
        const Rect r = caret_rect(hwnd, s);
        const Point at = client_to_screen(hwnd, {r.left, r.top});
        set_input_method_spot(hwnd, Rect::from_xywh(at.x, at.y, r.width(), r.height()));
        // A screen reader reads what the caret moved over.
        notify_accessibility_change(hwnd, AccessibilityChange::Caret);
    }
}

// ---------------------------------------------------------------- editing

// The text a control of this kind takes: one line for a single-line control.
std::u16string acceptable(Hwnd hwnd, std::u16string in) {
    if (!multiline(hwnd)) {
        // Pasting two lines into a single-line control inserts the first, without its break.
        const auto cut = in.find_first_of(u"\r\n");
        if (cut != std::u16string::npos) in.resize(cut);
    }
    return in;
}

// Checked on the paths a user takes, such as typing, pasting, cutting and undo; replace_selection
// itself does not check it.
bool editable(Hwnd hwnd) { return !(style(hwnd) & ES_READONLY) && is_window_enabled(hwnd); }

// The caret shows steadily after each move and blinks again from there.
void restart_blink(Hwnd hwnd, EditState& s) {
    s.caret_shown = true;
    // Without focus no timer starts, so an unfocused control does not repaint for blinking.
    if (focus() == hwnd) (void)set_timer(hwnd, kCaretBlinkTimer, kCaretBlinkMs);
}

// The caller has already stored the new text and selection in `s`. The parent is told last, so its
// EN_CHANGE handler finds text, caret and scrolling up to date.
void set_text_and_notify(Hwnd hwnd, EditState& s) {
    (void)set_window_text(hwnd, utf16_to_utf8(s.text));
    restart_blink(hwnd, s);
    changed_view(hwnd, s);
    notify_parent(hwnd, EN_CHANGE);
}

using Run = EditState::Run;

// Records the state before a change; a change that continues the run being
// typed (or deleted) joins its step.
void remember(EditState& s, Run run) {
    s.redo.clear();
    // Typing "abc" stores one snapshot at 'a'; 'b' and 'c' return here, so a single undo removes
    // all three. Run::None never joins.
    if (run != Run::None && run == s.run) return;
    s.run = run;
    s.undo.push_back({s.text, s.anchor, s.caret});
    // Drops the oldest step once the history is over its depth.
    if (s.undo.size() > kEditUndoDepth) s.undo.erase(s.undo.begin());
}

// Undo (or redo): the state of the step taken from `from`; the current state goes to `to`.
bool restore(Hwnd hwnd, EditState& s, std::vector<EditState::Snapshot>& from, std::vector<EditState::Snapshot>& to) {
    if (from.empty() || !editable(hwnd)) return false;
    to.push_back({s.text, s.anchor, s.caret});
    auto step = std::move(from.back());
    from.pop_back();
    s.text = std::move(step.text);
    s.anchor = step.anchor;
    s.caret = step.caret;
    // Typing after an undo must store a snapshot of its own rather than join the earlier run.
    s.run = Run::None;
    set_text_and_notify(hwnd, s);
    return true;
}

// Replaces the selection with `in`, cut to the limit. Notifies the parent.
void replace_selection(Hwnd hwnd, EditState& s, std::u16string in, Run run = Run::None) {
    in = acceptable(hwnd, std::move(in));
    const std::uint32_t start = sel_start(s), end = sel_end(s);
    // The selected text makes room for the new: with limit 10, 8 units and 2 selected, 6 are kept
    // and 4 may come in.
    const std::uint64_t kept = s.text.size() - (end - start);
    // The text can already exceed the limit, since WM_SETTEXT and EM_LIMITTEXT do not cut it; the
    // test keeps the unsigned subtraction from wrapping.
    const std::uint64_t room = s.limit > kept ? s.limit - kept : 0;
    bool truncated = false;
    if (in.size() > room) {
        in.resize(room);
        // Never half a surrogate pair or half a line break.
        if (!in.empty() && (is_high(in.back()) || in.back() == kCr)) in.pop_back();
        truncated = true;
    }
    // Nothing to insert or delete: no undo step and no EN_CHANGE, though a parent still hears that
    // the limit stopped the input.
    if (in.empty() && start == end) {
        if (truncated) notify_parent(hwnd, EN_MAXTEXT);
        return;
    }
    remember(s, run);
    s.text.replace(start, end - start, in);
    // The caret ends after the inserted text, with nothing selected.
    s.anchor = s.caret = start + std::uint32_t(in.size());
    set_text_and_notify(hwnd, s);
    if (truncated) notify_parent(hwnd, EN_MAXTEXT);
}

// The selection's text for the clipboard; a password is never copied out.
std::optional<std::string> selected_text(Hwnd hwnd, const EditState& s) {
    if (s.anchor == s.caret || (style(hwnd) & ES_PASSWORD)) return std::nullopt;
    return utf16_to_utf8(std::u16string_view(s.text).substr(sel_start(s), sel_end(s) - sel_start(s)));
}

// What a person selected becomes the primary selection (other X programs
// paste it with the middle button); a password never does.
void offer_primary(Hwnd hwnd, const EditState& s) {
    if (auto text = selected_text(hwnd, s)) (void)set_primary_selection_text(std::move(*text));
}

// `to` must already be a valid boundary, as it is not snapped here. With `extend` the anchor stays
// and the selection grows or shrinks.
void move_caret(Hwnd hwnd, EditState& s, std::uint32_t to, bool extend) {
    s.caret = to;
    if (!extend) s.anchor = to;
    s.run = Run::None;  // typing elsewhere starts a new undo step
    restart_blink(hwnd, s);
    changed_view(hwnd, s);
    // A drag with the mouse offers its selection once, when the button goes up.
    if (extend && !s.selecting) offer_primary(hwnd, s);
}

void copy(Hwnd hwnd, const EditState& s) {
    if (auto text = selected_text(hwnd, s)) (void)set_clipboard_text(std::move(*text));
}

void cut(Hwnd hwnd, EditState& s) {
    // In a password control selected_text gives nothing, so a cut there deletes nothing either.
    if (!editable(hwnd) || !selected_text(hwnd, s)) return;
    copy(hwnd, s);
    replace_selection(hwnd, s, {});
}

void paste(Hwnd hwnd, EditState& s) {
    if (!editable(hwnd)) return;
    auto text = read_clipboard_text();
    if (!text || text->empty()) return;
    replace_selection(hwnd, s, utf8_to_utf16(*text));
}

// Returns true for a key it handles, even when nothing moves; the others go on to def_window_proc.
bool on_key(Hwnd hwnd, EditState& s, std::uint32_t vk) {
    // A negative key state means the key is down.
    const bool shift = key_state(VK_SHIFT) < 0;
    const bool ctrl = key_state(VK_CONTROL) < 0;
    const auto& t = s.text;
    const bool has_selection = s.anchor != s.caret;
    switch (vk) {
    case VK_LEFT:
        // A plain arrow collapses the selection to its edge: with anchor 2 and caret 5, Left goes
        // to 2 and Right to 5.
        if (!shift && has_selection && !ctrl) move_caret(hwnd, s, sel_start(s), false);
        else move_caret(hwnd, s, ctrl ? word_back(t, s.caret) : step_back(t, s.caret), shift);
        return true;
    case VK_RIGHT:
        if (!shift && has_selection && !ctrl) move_caret(hwnd, s, sel_end(s), false);
        else move_caret(hwnd, s, ctrl ? word_forward(t, s.caret) : step_forward(t, s.caret), shift);
        return true;
    case VK_HOME:
    case VK_END: {
        const bool home = vk == VK_HOME;
        // Ctrl, or a single-line control, goes to the ends of the whole text.
        if (ctrl || !multiline(hwnd)) {
            move_caret(hwnd, s, home ? 0 : std::uint32_t(t.size()), shift);
        } else {
            const auto lines = visual_lines(hwnd, s);
            const auto& line = lines[line_of(lines, s.caret)];
            move_caret(hwnd, s, home ? line.begin : line.end, shift);
        }
        return true;
    }
    case VK_UP:
    case VK_DOWN: {
        if (!multiline(hwnd)) return true;
        const auto lines = visual_lines(hwnd, s);
        const std::size_t at = line_of(lines, s.caret);
        // On the first or last line the caret stays, and the index used below cannot leave the
        // list.
        if (vk == VK_UP ? at == 0 : at + 1 >= lines.size()) return true;
        const double x = text_x(hwnd, s, lines, s.caret);
        // The caret goes to the place on the neighbouring line closest to its present x, not to
        // the same character count.
        move_caret(hwnd, s, nearest_in_line(hwnd, s, lines[vk == VK_UP ? at - 1 : at + 1], x), shift);
        return true;
    }
    case VK_DELETE:
        if (!editable(hwnd)) return true;
        if (!has_selection) {
            if (s.caret >= t.size()) return true;
            // Selects the next character, so one replacement serves both cases; "\r\n" goes as a
            // whole.
            s.anchor = step_forward(t, s.caret);
        }
        replace_selection(hwnd, s, {}, has_selection ? Run::None : Run::Deleting);
        return true;
    default: return false;
    }
}

void on_char(Hwnd hwnd, EditState& s, char32_t ch) {
    if (ch == 1) {  // Ctrl+A
        s.anchor = 0;
        // The caret goes to the end with `extend` set, so the selection is offered as primary too.
        move_caret(hwnd, s, std::uint32_t(s.text.size()), true);
        return;
    }
    // Stands before the editable() test, because copying from a read-only control is allowed.
    if (ch == 3) return copy(hwnd, s);  // Ctrl+C
    if (!editable(hwnd)) return;
    switch (ch) {
    case 0x16: return paste(hwnd, s);                            // Ctrl+V
    case 0x18: return cut(hwnd, s);                              // Ctrl+X
    case 0x1A: (void)restore(hwnd, s, s.undo, s.redo); return;  // Ctrl+Z
    case 0x19: (void)restore(hwnd, s, s.redo, s.undo); return;  // Ctrl+Y
    default: break;
    }
    if (ch == 0x08) {
        const bool had_selection = s.anchor != s.caret;
        if (!had_selection) {
            if (s.caret == 0) return;
            // As with Delete, the character before the caret is selected and then replaced by
            // nothing.
            s.anchor = step_back(s.text, s.caret);
        }
        replace_selection(hwnd, s, {}, had_selection ? Run::None : Run::Deleting);
        return;
    }
    std::u16string in;
    if (ch == U'\r') {
        // A single-line control inserts nothing for Enter or Tab.
        if (!multiline(hwnd)) return;
        in = u"\r\n";
    } else if (ch == U'\t') {
        if (!multiline(hwnd)) return;
        in = u"\t";
    } else if (ch < 0x20 || ch == 0x7F || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) {
        return;
    } else if (ch > 0xFFFF) {
        // U+1F600 less 0x10000 is 0xF600: the top ten bits, 0x3D, give D83D and the low ten,
        // 0x200, give DE00.
        in.push_back(char16_t(0xD800 + ((ch - 0x10000) >> 10)));
        in.push_back(char16_t(0xDC00 + ((ch - 0x10000) & 0x3FF)));
    } else {
        in.push_back(char16_t(ch));
    }
    // Typed characters share one undo run until the caret moves or another kind of edit comes.
    replace_selection(hwnd, s, std::move(in), Run::Typing);
}

// ---------------------------------------------------------------- painting

void paint(Hwnd hwnd, EditState& s) {
    ControlColors colors;
    const Hwnd p = parent(hwnd);
    const bool enabled = is_window_enabled(hwnd);
    // The parent gets a pointer to `colors` and may change them, so the message goes out before
    // the first fill.
    if (p != Hwnd::Null)
        send_message(p, enabled ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC, WParam(&colors), LParam(hwnd));
    auto session = begin_paint(hwnd);
    if (!session) return;
    Canvas& c = session->canvas();
    const Rect r = client_rect(hwnd);
    c.fill_rect(RectF::from(r), colors.background);
    const bool focused = focus() == hwnd;
    const double lh = line_height(s);
    const double top = top_offset(hwnd, s);
    const std::uint32_t flags = TEXT_SINGLE_LINE;
    if (s.text.empty() && !s.cue.empty() && !multiline(hwnd) && (!focused || s.cue_when_focused)) {
        c.draw_text(utf16_to_utf8(s.cue), {-s.scroll_x, top, double(r.width()) + 1e6, lh}, s.font,
                    Color::rgb(0x6D6D6D), flags);
    }
    const std::uint32_t a = sel_start(s), b = sel_end(s);
    const auto lines = visual_lines(hwnd, s);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto [begin, end] = lines[i];
        const double y = top + double(i) * lh - s.scroll_y;
        // Lines wholly outside the client area are skipped before their text is measured for
        // drawing.
        if (y >= r.height() || y + lh <= 0) continue;
        // With wrapped lines {0, 6} and {6, 11}, a selection from 6 belongs to the second, so the
        // last test keeps a mark off the end of the first.
        if (a != b && a <= end && b >= begin && !(a == end && i + 1 < lines.size() && lines[i + 1].begin == end)) {
            const double x0 = span_width(hwnd, s, begin, std::max(a, begin));
            // A selection that runs past the line's end is drawn 4 pixels wider, which also makes
            // selected empty lines visible.
            const double x1 = b > end ? span_width(hwnd, s, begin, end) + 4 : span_width(hwnd, s, begin, b);
            c.fill_rect({x0 - s.scroll_x, y, x1 - x0, lh}, focused ? Color::rgb(0x99C9EF) : Color::rgb(0xE5E5E5));
        }
        if (end > begin)
            c.draw_text(shown(hwnd, s.text, begin, end), {-s.scroll_x, y, 1e6, lh}, s.font, colors.text, flags);
    }
    double x = text_x(hwnd, s, lines, s.caret) - s.scroll_x;
    const double y = top + double(line_of(lines, s.caret)) * lh - s.scroll_y;
    if (!s.composing.empty()) {
        // Drawn over the text after the caret until the input method commits it.
        const std::string composing = utf16_to_utf8(s.composing);
        const double w = measure_text(composing, s.font).width;
        c.fill_rect({x, y, w, lh}, colors.background);
        c.draw_text(composing, {x, y, w + 1, lh}, s.font, colors.text, flags);
        c.draw_line(x, y + lh - 1.5, x + w, y + lh - 1.5, colors.text, 1);
        // The caret is drawn after the composed text, though s.caret has not moved.
        x += w;
    }
    if (focused && enabled && s.caret_shown) c.draw_line(x + 0.5, y, x + 0.5, y + lh, colors.text, 1);
}

LResult edit_proc(Hwnd hwnd, std::uint32_t msg, WParam w, LParam l) {
    if (msg == WM_NCCREATE) {
        auto state = std::make_shared<EditState>();
        const auto* cs = reinterpret_cast<const CreateStruct*>(l);
        // The title becomes the text directly: no EN_CHANGE is sent and nothing can be undone.
        if (cs && cs->params) state->text = utf8_to_utf16(cs->params->title);
        std::lock_guard lock(edits().mutex);
        edits().states[std::uintptr_t(hwnd)] = std::move(state);
        return 1;
    }
    if (msg == WM_NCDESTROY) {
        // Takes the state out under the lock, but lets it be destroyed after the lock is released.
        std::shared_ptr<EditState> gone;
        {
            std::lock_guard lock(edits().mutex);
            auto it = edits().states.find(std::uintptr_t(hwnd));
            if (it != edits().states.end()) gone = std::move(it->second), edits().states.erase(it);
        }
        return def_window_proc(hwnd, msg, w, l);
    }
    // This reference keeps the state alive for the whole message, even if a parent's handler
    // destroys the window during a notification.
    auto state = edit_state(hwnd);
    if (!state) return def_window_proc(hwnd, msg, w, l);
    EditState& s = *state;
    switch (msg) {
    case WM_SETTEXT: {
        const char* text = reinterpret_cast<const char*>(l);
        s.text = utf8_to_utf16(text ? text : "");
        s.anchor = s.caret = 0;
        s.scroll_x = s.scroll_y = 0;
        // Text set by a program starts a new history; old snapshots belong to other text.
        s.undo.clear();
        s.redo.clear();
        s.run = Run::None;
        set_text_and_notify(hwnd, s);
        return 1;
    }
    case WM_GETTEXTLENGTH: return LResult(s.text.size());
    case WM_GETTEXT: {
        auto* out = reinterpret_cast<char16_t*>(l);
        if (!out || w == 0) return 0;
        // `w` counts the terminator: 5 units into a buffer of 4 copies 3, adds a zero and returns
        // 3.
        const std::size_t n = std::min<std::size_t>(s.text.size(), w - 1);
        std::copy_n(s.text.data(), n, out);
        out[n] = 0;
        return LResult(n);
    }
    case EM_GETSEL: {
        const std::uint32_t a = sel_start(s), b = sel_end(s);
        if (w) *reinterpret_cast<std::uint32_t*>(w) = a;
        if (l) *reinterpret_cast<std::uint32_t*>(l) = b;
        // The packed result holds 16 bits for each end, so larger positions show as 0xFFFF; the
        // pointers receive the full values. A selection from 2 to 5 gives 0x50002.
        return LResult(std::min<std::uint32_t>(a, 0xFFFF) | (std::min<std::uint32_t>(b, 0xFFFF) << 16));
    }
    case EM_SETSEL: {
        // Narrowed to 32 bits with a sign first, so that -1 is recognised.
        const auto start = std::int64_t(std::int32_t(w));
        const auto end = std::int64_t(std::int32_t(l));
        const auto len = std::int64_t(s.text.size());
        // A negative start drops the selection at the caret. Start 0 with end -1 selects the whole
        // text, and a start beyond the end puts the caret first.
        if (start < 0) {
            s.anchor = s.caret;
        } else {
            s.anchor = snap(s.text, std::uint32_t(std::min(start, len)));
            s.caret = snap(s.text, std::uint32_t(end < 0 ? len : std::min(end, len)));
        }
        changed_view(hwnd, s);
        return 0;
    }
    case EM_REPLACESEL: {
        const char* text = reinterpret_cast<const char*>(l);
        // Works on read-only controls too, and is an undo step of its own.
        replace_selection(hwnd, s, utf8_to_utf16(text ? text : ""));
        return 0;
    }
    // 0 asks for the largest limit. Text already longer is left as it is.
    case EM_LIMITTEXT: s.limit = w == 0 ? kEditLargestLimit : std::uint32_t(std::min<WParam>(w, kEditLargestLimit)); return 0;
    case EM_GETLIMITTEXT: return LResult(s.limit);
    case EM_SETCUEBANNER: {
        if (multiline(hwnd)) return 0;
        const char* text = reinterpret_cast<const char*>(l);
        s.cue = utf8_to_utf16(text ? text : "");
        s.cue_when_focused = w != 0;
        invalidate_rect(hwnd, std::nullopt, true);
        return 1;
    }
    case EM_GETCUEBANNER: {
        if (multiline(hwnd) || !l) return 0;
        *reinterpret_cast<std::string*>(l) = utf16_to_utf8(s.cue);
        return 1;
    }
    case WM_SETFONT:
        // The font is copied, so the caller need not keep its own; a null pointer brings back the
        // default.
        if (const auto* font = reinterpret_cast<const Font*>(w)) s.font = *font, s.has_font = true;
        else s.font = Font{}, s.has_font = false;
        if (l) changed_view(hwnd, s);
        return 0;
    // Points into the state, so it is good only as long as the window's state lives, and a later
    // WM_SETFONT changes what it shows.
    case WM_GETFONT: return s.has_font ? LResult(&s.font) : 0;
    case WM_SETFOCUS:
        restart_blink(hwnd, s);
        changed_view(hwnd, s);
        notify_parent(hwnd, EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        (void)kill_timer(hwnd, kCaretBlinkTimer);
        // Unfinished composed text is dropped, not inserted.
        s.composing.clear();
        s.selecting = false;
        invalidate_rect(hwnd, std::nullopt, true);
        notify_parent(hwnd, EN_KILLFOCUS);
        return 0;
    case WM_ENABLE: invalidate_rect(hwnd, std::nullopt, true); return 0;
    case WM_SIZE: changed_view(hwnd, s); return 0;
    case WM_KEYDOWN: return on_key(hwnd, s, std::uint32_t(w)) ? 0 : def_window_proc(hwnd, msg, w, l);
    case WM_CHAR: on_char(hwnd, s, char32_t(w)); return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        if (focus() != hwnd) set_focus(hwnd);
        // hit_test wants y counted from the top of the text, so the centring of a single-line
        // control is taken off.
        const auto pos = hit_test(hwnd, s, {lparam_x(l), lparam_y(l) - std::int32_t(top_offset(hwnd, s))});
        // Set before move_caret, which would otherwise offer a selection at the start of the drag.
        s.selecting = true;
        s.selecting_words = msg == WM_LBUTTONDBLCLK;
        if (s.selecting_words) {
            const auto [begin, end] = word_at(s.text, pos);
            s.anchor = begin;
            s.word_anchor_end = end;
            move_caret(hwnd, s, end, true);
        } else {
            move_caret(hwnd, s, pos, (w & MK_SHIFT) != 0);
        }
        set_capture(hwnd);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (s.selecting && (w & MK_LBUTTON)) {
            const auto pos = hit_test(hwnd, s, {lparam_x(l), lparam_y(l) - std::int32_t(top_offset(hwnd, s))});
            if (!s.selecting_words) {
                move_caret(hwnd, s, pos, true);
            } else {
                // Dragging after a double click grows the selection by whole words.
                const auto [begin, end] = word_at(s.text, pos);
                const std::uint32_t first = std::min(s.anchor, s.word_anchor_end);
                const std::uint32_t last = std::max(s.anchor, s.word_anchor_end);
                if (pos < first) s.anchor = last, move_caret(hwnd, s, begin, true);
                else s.anchor = first, move_caret(hwnd, s, std::max(end, last), true);
            }
        }
        return 0;
    case WM_LBUTTONUP:
        if (s.selecting) {
            s.selecting = false;
            release_capture();
            // The offer waited for this point; a plain click has nothing selected and offers
            // nothing.
            offer_primary(hwnd, s);
        }
        return 0;
    case WM_COPY: copy(hwnd, s); return 0;
    case WM_CUT: cut(hwnd, s); return 0;
    case WM_PASTE: paste(hwnd, s); return 0;
    case WM_UNDO:
    case EM_UNDO: return restore(hwnd, s, s.undo, s.redo) ? 1 : 0;
    case EM_CANUNDO: return s.undo.empty() ? 0 : 1;
    case EM_EMPTYUNDOBUFFER:
        s.undo.clear();
        s.redo.clear();
        s.run = Run::None;
        return 0;
    case WM_IME_STARTCOMPOSITION: return 0;
    case WM_IME_ENDCOMPOSITION:
        s.composing.clear();
        invalidate_rect(hwnd, std::nullopt, true);
        return 0;
    case WM_IME_COMPOSITION: {
        const char* text = reinterpret_cast<const char*>(w);
        std::u16string in = utf8_to_utf16(text ? text : "");
        if (l & GCS_RESULTSTR) {
            // Cleared before the insertion, so the repaint does not show the text twice.
            s.composing.clear();
            if (editable(hwnd)) replace_selection(hwnd, s, std::move(in));
            s.run = Run::None;
        } else if (l & GCS_COMPSTR) {
            // Composed text stays out of s.text, the undo history and the parent's notifications
            // until it is committed.
            s.composing = editable(hwnd) ? std::move(in) : std::u16string{};
            restart_blink(hwnd, s);
            invalidate_rect(hwnd, std::nullopt, true);
        }
        return 0;
    }
    case WM_TIMER:
        if (w != kCaretBlinkTimer) return def_window_proc(hwnd, msg, w, l);
        if (focus() != hwnd) {
            (void)kill_timer(hwnd, kCaretBlinkTimer);
            return 0;
        }
        s.caret_shown = !s.caret_shown;
        invalidate_rect(hwnd, std::nullopt, true);
        return 0;
    // paint fills the whole client area itself, so erasing beforehand would just flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: paint(hwnd, s); return 0;
    default: return def_window_proc(hwnd, msg, w, l);
    }
}

}  // namespace edit_impl

using edit_impl::is_high;
using edit_impl::is_low;

// May be called repeatedly: a class that already exists counts as success.
std::expected<void, Error> register_edit_class() {
    if (class_registered(kEditClass)) return {};
    // CS_DBLCLKS asks for the double click messages that word selection starts from.
    auto done = register_class({std::string(kEditClass), CS_DBLCLKS, edit_impl::edit_proc, std::nullopt, CursorId::IBeam});
    // Another thread may register the class between the test above and this call.
    if (!done && done.error() == Error::ClassExists) return {};
    return done;
}

// Never fails: a byte that starts no valid sequence becomes U+FFFD and decoding resumes at the
// next byte, so a lone E2 82 gives two of them.
std::u16string utf8_to_utf16(std::string_view in) {
    std::u16string out;
    // Enough for any input, since a sequence never gives more units than it has bytes.
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto b0 = static_cast<unsigned char>(in[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        auto cont = [&](std::size_t k) { return i + k < in.size() && (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80; };
        if (b0 < 0x80) {
            cp = b0;
        } else if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
            cp = ((b0 & 0x1F) << 6) | (in[i + 1] & 0x3F), len = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
            const char32_t v = ((b0 & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) | (in[i + 2] & 0x3F);
            // Refuses overlong forms and encoded surrogates. E2 82 AC gives 0x2000 | 0x80 | 0x2C =
            // 0x20AC.
            if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) cp = v, len = 3;
        } else if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
            const char32_t v = ((b0 & 0x07) << 18) | ((in[i + 1] & 0x3F) << 12) | ((in[i + 2] & 0x3F) << 6) |
                               (in[i + 3] & 0x3F);
            if (v >= 0x10000 && v <= 0x10FFFF) cp = v, len = 4;
        }
        if (cp > 0xFFFF) {
            out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += len;
    }
    return out;
}

// The inverse of utf8_to_utf16 for well-formed text; unpaired surrogates become U+FFFD and cannot
// be recovered.
std::string utf16_to_utf8(std::u16string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        if (is_high(in[i]) && i + 1 < in.size() && is_low(in[i + 1])) {
            cp = 0x10000 + ((char32_t(in[i]) - 0xD800) << 10) + (char32_t(in[i + 1]) - 0xDC00);
            // The low half is used up here, in addition to the loop's own step.
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            // U+1F600 splits into 0, 0x1F, 0x18 and 0, which gives F0 9F 98 80.
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace ostrel::winsys
