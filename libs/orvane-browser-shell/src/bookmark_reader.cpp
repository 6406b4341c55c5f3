// The reader of Netscape bookmark files: a small HTML tokenizer (start and
// end tags with lower-cased names, attributes, character text, decoded
// character references; comments and declarations skipped) feeding a sink
// that collects links and their folder path in one pass.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <variant>

#include "orvane/base/text.h"
#include "orvane/browser_shell/bookmark_import.h"

namespace orvane::browser_shell {
namespace {

// Changes ASCII letters only and ignores the locale, so bytes of multi-byte characters pass
// through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// The white space that separates parts of a tag. Titles and folder names use the wider
// white_space_at instead.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }

// Bytes of the Unicode white space character at `i`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
    // Reads past the end give 0 in place of an out-of-range access. The text must still be valid
    // UTF-8: the open lower bound in `b(2) <= 0x8a` below counts on a third byte being at least
    // 0x80.
    const auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    const unsigned c0 = b(0);
    if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0d)) return 1;
    // Includes the no-break space, 0xc2 0xa0, so a decoded "&nbsp;" collapses like a plain blank.
    if (c0 == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
    if (c0 == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;
    if (c0 == 0xe2 && b(1) == 0x80 && (b(2) <= 0x8a || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf)) return 3;
    if (c0 == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;
    if (c0 == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;
    return 0;
}

// Split at runs of white space, joined with single blanks.
std::string collapse(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pending_blank = false;
    for (std::size_t i = 0; i < s.size();) {
        if (const auto n = white_space_at(s, i)) {
            // A blank is only noted here and written before the next character, so leading and
            // trailing white space vanish: "  a \n b " becomes "a b".
            pending_blank = !out.empty();
            i += n;
            continue;
        }
        if (pending_blank) out.push_back(' ');
        pending_blank = false;
        // Copying byte by byte is fine for multi-byte characters, since a continuation byte never
        // equals one of the lead bytes white_space_at looks for.
        out.push_back(s[i++]);
    }
    return out;
}

// ---- Character references ----

struct Named {
    std::string_view name;
    char32_t code;
};
// Names are compared exactly, case included, so "&AMP;" stays as written. Names not listed here
// stay too.
constexpr Named kNamed[] = {{"amp", '&'},     {"lt", '<'},      {"gt", '>'},      {"quot", '"'},
                            {"apos", '\''},   {"nbsp", 0xa0},   {"copy", 0xa9},   {"reg", 0xae},
                            {"hellip", 0x2026}, {"mdash", 0x2014}, {"ndash", 0x2013}, {"laquo", 0xab},
                            {"raquo", 0xbb},  {"middot", 0xb7}, {"trade", 0x2122}};

// Decodes the reference at s[i] == '&' into `out`; answers the bytes used
// (0: not a reference, the "&" stays as it is).
std::size_t decode_reference(std::string_view s, std::size_t i, std::string& out) {
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
        ++j;
        const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
        if (hex) ++j;
        const std::size_t digits_start = j;
        std::uint32_t value = 0;
        bool overflow = false;
        for (; j < s.size(); ++j) {
            const char c = s[j];
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (hex && lower(c) >= 'a' && lower(c) <= 'f') d = lower(c) - 'a' + 10;
            if (d < 0) break;
            // Once the value passes 0x10ffff it stops growing, so it never exceeds 0x10fffff and
            // cannot wrap in 32 bits. The loop still runs on, so that all the digits are consumed
            // with the reference.
            if (value > 0x10ffff) overflow = true;
            else value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        }
        // "&#;" and "&#x" have no digits and remain text.
        if (j == digits_start) return 0;
        // The semicolon is optional for numbers: "&#65;" uses five bytes and "&#65" four, and both
        // give "A".
        if (j < s.size() && s[j] == ';') ++j;
        // Zero, surrogates and values past the last code point have no valid UTF-8 form, so U+FFFD
        // stands in for them.
        if (overflow || value == 0 || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) value = 0xfffd;
        base::append_utf8(out, static_cast<char32_t>(value));
        return j - i;
    }
    std::size_t end = j;
    while (end < s.size() && is_alnum(s[end]) && end - j < 10) ++end;
    // Named references need their semicolon. This keeps addresses intact: in "?a=1&copy=2" the
    // name is followed by "=", so "&copy" is not turned into a sign.
    if (end >= s.size() || s[end] != ';') return 0;
    const auto name = s.substr(j, end - j);
    for (const auto& named : kNamed) {
        if (named.name == name) {
            base::append_utf8(out, named.code);
            return end + 1 - i;
        }
    }
    return 0;
}

// Decodes once and does not look at its own output again: "&amp;lt;" gives "&lt;", not "<".
void append_decoded(std::string& out, std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == '&') {
            if (const auto used = decode_reference(s, i, out)) {
                i += used;
                continue;
            }
        }
        out.push_back(s[i++]);
    }
}

// ---- The sink ----

struct FolderCapture {
    std::string text;
};
// date_ms means something only when has_date is set; a missing or unreadable date leaves the link
// itself in place.
struct LinkCapture {
    std::string href;
    bool has_date = false;
    std::uint64_t date_ms = 0;
    std::string text;
};

// An unsigned decimal of seconds ("+" allowed first), as milliseconds.
std::optional<std::uint64_t> parse_add_date(std::string_view v) {
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    std::uint64_t seconds = 0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    for (const char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the sum cannot wrap. With seconds at 1844674407370955161
        // the digit 5 just reaches the 64-bit maximum and is accepted, while 6 is refused.
        if (seconds > (kMax - d) / 10) return std::nullopt;
        seconds = seconds * 10 + d;
    }
    // The same care for the step to milliseconds: "1700000000" gives 1700000000000, and a value
    // that would not fit gives none.
    if (seconds > kMax / 1000) return std::nullopt;
    return seconds * 1000;
}

struct Attribute {
    std::string name;  // lower-cased
    std::string value;  // decoded
};

// Holds at most one open capture, a heading or a link, and drops text outside of both. A heading
// names the list that follows it: after "News" in an h3, the next dl pushes "News", links inside
// get that group, and the closing dl pops it.
class BookmarkHtmlSink {
public:
    void text(std::string_view decoded) {
        if (auto* folder = std::get_if<FolderCapture>(&capture_)) folder->text.append(decoded);
        else if (auto* link = std::get_if<LinkCapture>(&capture_)) link->text.append(decoded);
    }

    void start_tag(std::string_view name, const std::vector<Attribute>& attributes) {
        if (name == "h3") {
            // Replaces whatever was being captured, so a link left open before a heading is lost.
            // The same holds when a new link starts.
            capture_ = FolderCapture{};
        } else if (name == "a") {
            LinkCapture link;
            // When an attribute is repeated, its first occurrence counts.
            const auto first = [&](std::string_view wanted) -> const Attribute* {
                for (const auto& a : attributes)
                    if (a.name == wanted) return &a;
                return nullptr;
            };
            if (const auto* href = first("href")) link.href = href->value;
            if (const auto* date = first("add_date")) {
                if (auto ms = parse_add_date(date->value)) {
                    link.has_date = true;
                    link.date_ms = *ms;
                }
            }
            capture_ = std::move(link);
        } else if (name == "dl") {
            // Pushed even when no heading came before, as an empty optional, so that each closing
            // dl pops the entry of its own list.
            folders_.push_back(std::move(pending_folder_));
            // Needed after the move: a moved-from optional still holds a value, and the next list
            // without a heading would count as named.
            pending_folder_.reset();
        }
    }

    void end_tag(std::string_view name) {
        if (name == "h3") {
            if (auto* folder = std::get_if<FolderCapture>(&capture_)) {
                auto collapsed = collapse(folder->text);
                // An empty heading also clears a name left by an earlier one, so the next list
                // does not inherit it.
                if (collapsed.empty()) pending_folder_.reset();
                else pending_folder_ = std::move(collapsed);
            }
            // Clears any capture, not just a heading, so a stray closing h3 inside a link discards
            // that link.
            capture_ = std::monostate{};
        } else if (name == "a") {
            // Past the limit further links are dropped without an error, and they do not show up
            // in the import's skipped count either. A closing tag without an open link adds
            // nothing.
            if (auto* link = std::get_if<LinkCapture>(&capture_); link && links_.size() < kMaxImportedLinks) {
                links_.push_back(ImportedLink{link->has_date, link->has_date ? link->date_ms : 0,
                                              std::string(base::trim_white_space(link->href)), collapse(link->text),
                                              folder_path()});
            }
            capture_ = std::monostate{};
        } else if (name == "dl") {
            // Surplus closing tags are ignored, since pop_back on an empty vector is undefined.
            if (!folders_.empty()) folders_.pop_back();
        }
    }

    std::vector<ImportedLink> take_links() { return std::move(links_); }

private:
    // Joins the named open folders from the outside in, such as "News / Tech"; lists without a
    // name are passed over. None means the link gets no group. A folder itself called "News /
    // Tech" gives the same path as the nested pair, and so the same group.
    std::optional<std::string> folder_path() const {
        std::string path;
        for (const auto& folder : folders_) {
            if (!folder) continue;
            auto name = collapse(*folder);
            if (name.empty()) continue;
            if (!path.empty()) path += " / ";
            path += name;
        }
        if (path.empty()) return std::nullopt;
        return path;
    }

    std::variant<std::monostate, FolderCapture, LinkCapture> capture_;
    std::vector<std::optional<std::string>> folders_;
    std::optional<std::string> pending_folder_;
    std::vector<ImportedLink> links_;
};

// ---- The tokenizer ----

class Tokenizer {
public:
    // Keeps a view of the text and a reference to the sink, so both must outlive the tokenizer.
    Tokenizer(std::string_view s, BookmarkHtmlSink& sink) : s_(s), sink_(sink) {}

    void run() {
        while (pos_ < s_.size()) {
            const auto lt = s_.find('<', pos_);
            if (lt == std::string_view::npos) break;
            pos_ = lt;
            if (!markup()) {
                // Only pos_ moves on. text_start_ stays behind, so in "a < b" the sign is sent
                // along with the text around it.
                pos_ = lt + 1;  // a "<" that starts nothing is text
                continue;
            }
            // Comments and declarations leave text_start_ at their "<"; without this step their
            // content would be sent as text.
            text_start_ = std::max(text_start_, pos_);  // past what the markup took
        }
        if (!cut_short_) flush_text(text_start_, s_.size());
    }

private:
    // The text before the markup at pos_ goes to the sink before the markup does.
    void flush_before_markup() {
        // Uses pos_ as the end of the text, so callers must call it while pos_ is still at the
        // "<". Flushing first makes the sink get a link's last words before its end tag stores the
        // link.
        flush_text(text_start_, pos_);
        text_start_ = pos_;
    }

    void flush_text(std::size_t from, std::size_t to) {
        if (from >= to) return;
        std::string decoded;
        append_decoded(decoded, s_.substr(from, to - from));
        sink_.text(decoded);
    }

    bool at(std::size_t i, char c) const { return i < s_.size() && s_[i] == c; }

    // Reads the markup at pos_ ("<"); false when it is plain text.
    bool markup() {
        const std::size_t i = pos_ + 1;
        if (s_.substr(i, 3) == "!--") {
            flush_before_markup();
            const auto end = s_.find("-->", i + 3);
            // An unclosed comment takes the rest of the text with it.
            pos_ = end == std::string_view::npos ? s_.size() : end + 3;
            return true;
        }
        // Besides declarations such as the DOCTYPE, this takes "</" followed by anything but a
        // letter: "</3>" is skipped up to its ">".
        if (at(i, '!') || at(i, '?') || (at(i, '/') && !(i + 1 < s_.size() && is_alpha(s_[i + 1])))) {
            // "</" as the very last two characters is kept as text.
            if (at(i, '/') && i + 1 >= s_.size()) return false;
            flush_before_markup();
            const auto end = s_.find('>', i);  // declarations and bogus comments
            pos_ = end == std::string_view::npos ? s_.size() : end + 1;
            return true;
        }
        const bool closing = at(i, '/');
        const std::size_t name_start = closing ? i + 1 : i;
        // Only a letter starts a tag name, so "<3" in a title survives as text.
        if (name_start >= s_.size() || !is_alpha(s_[name_start])) return false;
        return tag(closing, name_start);
    }

    bool tag(bool closing, std::size_t j) {
        std::string name;
        while (j < s_.size() && !is_ascii_space(s_[j]) && s_[j] != '/' && s_[j] != '>') name.push_back(lower(s_[j++]));
        std::vector<Attribute> attributes;
        for (;;) {
            while (j < s_.size() && (is_ascii_space(s_[j]) || s_[j] == '/')) ++j;
            // Text still waiting before the tag goes with it. No link is lost by that, because one
            // is stored only at its end tag and no more can follow.
            if (j >= s_.size()) {  // a tag cut off by the end of the text is dropped
                pos_ = s_.size();
                cut_short_ = true;
                return true;
            }
            if (s_[j] == '>') {
                ++j;
                break;
            }
            Attribute attribute;
            // The first character is taken whatever it is, so "=x" becomes an attribute of that
            // name and not a value without a name.
            do attribute.name.push_back(lower(s_[j++]));
            while (j < s_.size() && !is_ascii_space(s_[j]) && s_[j] != '/' && s_[j] != '>' && s_[j] != '=');
            while (j < s_.size() && is_ascii_space(s_[j])) ++j;
            if (j < s_.size() && s_[j] == '=') {
                ++j;
                while (j < s_.size() && is_ascii_space(s_[j])) ++j;
                std::size_t start = j;
                std::size_t end = j;
                if (j < s_.size() && (s_[j] == '"' || s_[j] == '\'')) {
                    const auto quote = s_.find(s_[j], j + 1);
                    // Without its closing quote the value has no known end, so the rest of the
                    // text is dropped.
                    if (quote == std::string_view::npos) {
                        pos_ = s_.size();
                        cut_short_ = true;
                        return true;
                    }
                    start = j + 1;
                    end = quote;
                    j = quote + 1;
                } else {
                    while (j < s_.size() && !is_ascii_space(s_[j]) && s_[j] != '>') ++j;
                    end = j;
                }
                append_decoded(attribute.value, s_.substr(start, end - start));
            }
            // Attributes of end tags are read too, so that a quoted ">" cannot end the tag early,
            // but they are not kept.
            if (!closing) attributes.push_back(std::move(attribute));
        }
        // The order matters: waiting text goes out while pos_ is still at the tag, then the
        // positions move past it, and only then does the sink learn of the tag.
        flush_before_markup();
        pos_ = j;
        text_start_ = j;
        if (closing) {
            sink_.end_tag(name);
        } else {
            sink_.start_tag(name, attributes);
            // Tags inside these elements are plain characters, so a link written in a script or
            // title is not imported.
            if (name == "script" || name == "style" || name == "title" || name == "textarea") raw_text(name);
        }
        return true;
    }

    // The content of an element whose text holds no tags, up to its end tag.
    void raw_text(std::string_view name) {
        std::size_t k = pos_;
        for (;;) {
            const auto lt = s_.find("</", k);
            if (lt == std::string_view::npos) {
                // With no end tag the element runs to the end of the text, and nothing after it is
                // read as markup.
                k = s_.size();
                break;
            }
            std::size_t n = 0;
            while (n < name.size() && lt + 2 + n < s_.size() && lower(s_[lt + 2 + n]) == name[n]) ++n;
            const std::size_t after = lt + 2 + n;
            // The whole name must match and then end, so "</titles>" does not close a title, while
            // "</TITLE >" does.
            if (n == name.size() && (after >= s_.size() || is_ascii_space(s_[after]) || s_[after] == '>' ||
                                     s_[after] == '/')) {
                // Stops in front of the end tag, which run() then reads like any other.
                k = lt;
                break;
            }
            k = lt + 2;
        }
        // Character references count in title and textarea but not in script and style, whose text
        // is passed on undecoded.
        if (name == "title" || name == "textarea") flush_text(pos_, k);
        else if (k > pos_) sink_.text(s_.substr(pos_, k - pos_));
        pos_ = k;
        text_start_ = k;
    }

    std::string_view s_;
    BookmarkHtmlSink& sink_;
    std::size_t pos_ = 0;
    std::size_t text_start_ = 0;
    bool cut_short_ = false;
};

}  // namespace

std::vector<ImportedLink> read_netscape_bookmarks(std::string_view text) {
    BookmarkHtmlSink sink;
    // The sink is declared first because the tokenizer writes into it by reference. The links own
    // their strings, so they do not depend on `text` afterwards.
    Tokenizer(text, sink).run();
    return sink.take_links();
}

}  // namespace orvane::browser_shell
