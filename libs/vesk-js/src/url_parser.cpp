// The URL parser: a state machine over code points, as the URL standard
// writes it, with ICU's UTS #46 processing for domains.
#include "url_parser.h"

#include <algorithm>
#include <array>
#include <limits>

#include <unicode/uidna.h>

#include "orvane/base/text.h"
#include "text_decoder.h"

namespace vesk::detail::url {

namespace {

// Lies above U+10FFFF, the highest Unicode code point, so no decoded character can equal it and an
// end-of-input test cannot be confused with input.
constexpr char32_t kEof = 0xFFFFFFFF;

// States for run(). A state may consume the current code point, or step the pointer back so that
// the next state reads the same one. Relative, RelativeSlash and SpecialRelativeOrAuthority are
// entered only after a check that a base URL exists, which is why the first two dereference it
// untested.
enum class State : std::uint8_t {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
    SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Hostname, Port, File, FileSlash,
    FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet : std::uint8_t { C0, Fragment, Query, SpecialQuery, Path, Userinfo, Component, Form };

// Works on bytes as well as code points. Controls, DEL and values from 0x80 up belong to every
// set, so the switch decides only for printable ASCII, and the narrowing to char in the lambda
// loses nothing. '%' appears only in Component and Form, so under the other sets an existing
// escape such as "%41" passes through instead of becoming "%2541".
bool in_set(std::uint32_t c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    auto any_of = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
    switch (set) {
        case EncodeSet::C0: return false;
        case EncodeSet::Fragment: return any_of(" \"<>`");
        case EncodeSet::Query: return any_of(" \"#<>");
        case EncodeSet::SpecialQuery: return any_of(" \"#<>'");
        case EncodeSet::Path: return any_of(" \"#<>?^`{}");
        case EncodeSet::Userinfo: return any_of(" \"#<>?^`{}/:;=@[\\]|");
        case EncodeSet::Component: return any_of(" \"#<>?^`{}/:;=@[\\]|$%&+,");
        case EncodeSet::Form: return any_of(" \"#<>?^`{}/:;=@[\\]|$%&+,!'()~");
    }
    return false;
}

void percent_encode_byte(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    // The high nibble is written first, so 0x2F gives "%2F". The digits are upper case, unlike the
    // lower-case ones parse_ipv6 writes.
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

// Appends the UTF-8 bytes of `text`, each byte in `set` percent-encoded.
void encode_bytes(std::string& out, std::string_view text, EncodeSet set) {
    for (char ch : text) {
        auto byte = static_cast<unsigned char>(ch);
        if (in_set(byte, set)) percent_encode_byte(out, byte);
        else out += ch;
    }
}

// ASCII outside the set takes the short path. Everything else goes through UTF-8, where each byte
// of a non-ASCII character is at least 0x80 and so is escaped under every set: U+00E9 becomes
// "%C3%A9".
void encode_code_point(std::string& out, char32_t c, EncodeSet set) {
    if (c < 0x80 && !in_set(c, set)) {
        out += static_cast<char>(c);
        return;
    }
    std::string bytes;
    append_utf8(bytes, c);
    encode_bytes(out, bytes, set);
}

// Input is well-formed UTF-8 (the runtime replaces lone surrogates first);
// anything else becomes U+FFFD.
std::u32string decode_utf8(std::string_view text) {
    std::string valid = orvane::base::lossy_utf8(text);
    std::u32string out;
    // The byte count is an upper bound on the number of code points, so the loop does not
    // reallocate.
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        auto lead = static_cast<unsigned char>(valid[i]);
        // The lead byte alone gives the sequence length. That is enough because lossy_utf8 ran
        // first; the i + k bound below still keeps the read inside the string. For E2 82 AC, n is
        // 3 and the payload bits join up to U+20AC.
        std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        char32_t c = n == 1 ? lead : n == 2 ? (lead & 0x1F) : n == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (std::size_t k = 1; k < n && i + k < valid.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        out += c;
        i += n;
    }
    return out;
}

bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char32_t lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
// The caller must have checked is_hex first: other characters give a meaningless number, not an
// error.
int hex_value(char32_t c) {
    if (is_digit(c)) return static_cast<int>(c - '0');
    return static_cast<int>(lower(c) - 'a' + 10);
}

// Expects a lower-case scheme, which the Scheme state guarantees by lowering each letter. "file"
// is special but has no default port, so it gives none here.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// Special schemes treat '\\' as '/', need a host (except "file") and have their domains run
// through ToASCII; run() and parse_host branch on this.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

bool is_forbidden_host(char32_t c) {
    switch (c) {
        case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<': case '>':
        case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// The stricter test for domains of special URLs. It is applied after percent-decoding and ToASCII,
// so a '%' still present there is rejected, while opaque hosts may keep theirs.
bool is_forbidden_domain(char32_t c) { return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// --- hosts -----------------------------------------------------------------

std::vector<std::string_view> split_dots(std::string_view text) {
    // Gives at least one part, so callers may use back() untested. Empty parts are kept: "a..b"
    // gives "a", "" and "b", and a trailing dot gives a final empty part. The parts are views into
    // `text`, which must outlive them.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// An IPv4 number: none on failure; values past 2^32 saturate (they fail later).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // The prefix chooses the base: "0x1F" is 31, "017" is 15 and "08" fails because 8 is no octal
    // digit. A bare "0x" leaves no digits and counts as 0, and a lone "0" is too short for the
    // octal branch and stays decimal.
    unsigned radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        text.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char ch : text) {
        char32_t c = static_cast<unsigned char>(ch);
        unsigned digit = 0;
        if (radix == 16 && is_hex(c)) digit = static_cast<unsigned>(hex_value(c));
        else if (radix == 10 && is_digit(c)) digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        else return std::nullopt;
        // Clamping at each step keeps the product far below 64 bits however many digits follow.
        // The cap of 2^40 is above every limit parse_ipv4 tests, so a clamped number is still
        // refused there.
        value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
    }
    return value;
}

// Decides whether parse_host must treat the domain as IPv4. One trailing dot is ignored, so
// "1.2.3.4." counts.
bool ends_in_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    // All-digit labels count even when they are not valid numbers. "a.09" is thus sent to
    // parse_ipv4 and fails there, instead of being accepted as a name.
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The last part may use 5 - n bytes when there are n parts: below 2^32 for one part, below
    // 2^24 for two, below 256 for four. The check must come before the sum, or a large last part
    // would spill into the bytes of the earlier ones.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Takes the text between the brackets and returns the canonical form with brackets. Groups are
// first filled from the left; if "::" was seen, those after it are then moved to the right end,
// and the result is serialized.
std::optional<std::string> parse_ipv6(const std::u32string& input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t group = 0;
    // Index of the first group after "::", if there was one. The "::" itself takes up one zero
    // group, so group is incremented before it is stored here; a second "::" is refused because
    // this is already set.
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : kEof; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++group;
    }
    while (at(p) != kEof) {
        if (group == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++group;
            continue;
        }
        unsigned value = 0, length = 0;
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            // The digits just read as hex were the first decimal part of a dotted IPv4 tail, so
            // the pointer returns to their start and they are read again as decimal.
            p -= length;
            // The tail fills two groups, so at most six may come before it.
            if (group > 6) return std::nullopt;
            unsigned numbers_seen = 0;
            while (at(p) != kEof) {
                std::optional<unsigned> ipv4_part;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) ++p;
                    else return std::nullopt;
                }
                if (!is_digit(at(p))) return std::nullopt;
                while (is_digit(at(p))) {
                    unsigned number = at(p) - '0';
                    if (!ipv4_part) ipv4_part = number;
                    else if (*ipv4_part == 0) return std::nullopt;
                    else ipv4_part = *ipv4_part * 10 + number;
                    if (*ipv4_part > 255) return std::nullopt;
                    ++p;
                }
                // Two decimal parts share one group, the first ending up in the high byte: 1 then
                // 2 gives 0x0102. The group index therefore advances after the second and the
                // fourth part.
                address[group] = static_cast<std::uint16_t>(address[group] * 0x100 + *ipv4_part);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++group;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon at the end, as in "1:", is an error. For "1::" the next character is
            // the second colon, which the top of the loop handles.
            if (at(p) == kEof) return std::nullopt;
        } else if (at(p) != kEof) {
            return std::nullopt;
        }
        address[group] = static_cast<std::uint16_t>(value);
        ++group;
    }
    if (compress) {
        std::size_t swaps = group - *compress;
        group = 7;
        while (group != 0 && swaps > 0) {
            std::swap(address[group], address[*compress + swaps - 1]);
            --group;
            --swaps;
        }
    } else if (group != 8) {
        return std::nullopt;
    }
    // The first longest run of two or more zero groups is compressed.
    std::size_t best_start = 8, best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        // Starting from a length of 1 means a lone zero group is not compressed, and the strict
        // comparison keeps the first of two equal runs. A best_start of 8 means no run was found,
        // since no index reaches it.
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    static constexpr char kHexLower[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (i == best_start) {
            // After an earlier group its own ':' is already written, so one more completes the
            // "::". At the start of the address both are needed.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string hex;
        std::uint16_t v = address[i];
        // A do-while, so that a zero group outside the compressed run still prints one "0".
        do {
            hex.insert(hex.begin(), kHexLower[v & 0xF]);
            v = static_cast<std::uint16_t>(v >> 4);
        } while (v);
        out += hex;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// UTS #46 ToASCII with CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength
// off, CheckBidi and CheckJoiners on, non-transitional processing.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    UErrorCode status = U_ZERO_ERROR;
    // Opened once, on first use, and kept for the life of the process. ICU's UTS #46 instances are
    // immutable and may be shared between threads.
    static UIDNA* const idna = [] {
        UErrorCode open_status = U_ZERO_ERROR;
        return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &open_status);
    }();
    if (!idna) return std::nullopt;
    std::string out(std::max<std::size_t>(domain.size() * 4 + 64, 256), '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    auto length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                         static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU reports the full length needed, so one retry with that size suffices. The
    // status must be reset first, because ICU functions return at once when handed a failure code.
    // A buffer that fits exactly, with no room for the terminator, yields only a warning, which
    // U_FAILURE does not count.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        out.resize(static_cast<std::size_t>(length));
        length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                        static_cast<int32_t>(out.size()), &info, &status);
    }
    if (U_FAILURE(status)) return std::nullopt;
    // ICU reports label length, empty label and hyphen problems in info.errors whatever options
    // were set, so they are masked out here. Any other bit, such as a disallowed character or a
    // bidi error, refuses the domain.
    constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (info.errors & ~kIgnored) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    // A domain can map to nothing, for example when it holds only ignored characters such as a
    // soft hyphen. That is a failure, not an empty host.
    if (out.empty()) return std::nullopt;
    return out;
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

// Three kinds of host come through here: bracketed IPv6 for any scheme, opaque hosts for
// non-special schemes, and domains or IPv4 addresses for special ones. An empty opaque host is
// valid and gives an empty string; an empty domain fails in domain_to_ascii.
std::optional<std::string> parse_host(const std::u32string& input, bool not_special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (not_special) {
        if (std::any_of(input.begin(), input.end(), is_forbidden_host)) return std::nullopt;
        std::string out;
        for (char32_t c : input) encode_code_point(out, c, EncodeSet::C0);
        return out;
    }
    // The order matters: escapes are decoded before ToASCII, so "ex%41mple.com" becomes
    // "example.com", and the forbidden characters are looked for afterwards, so that an encoded
    // "%2F" cannot bring a '/' into the host.
    std::string domain = orvane::base::lossy_utf8(orvane::base::percent_decode(to_utf8(input)));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    if (std::any_of(ascii->begin(), ascii->end(),
                    [](char c) { return is_forbidden_domain(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    // Once the last label looks numeric, the host is an IPv4 address or an error; it does not fall
    // back to being a name.
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// --- path helpers ----------------------------------------------------------

bool is_drive_letter(std::string_view s, bool normalized_only) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

// The letter pair must be followed by the end of input or a delimiter, so "C:/x" and "C|" match
// but "C:x" does not.
bool starts_with_drive_letter(const std::u32string& input, std::size_t p) {
    if (p + 2 > input.size()) return false;
    if (!is_alpha(input[p]) || (input[p + 1] != ':' && input[p + 1] != '|')) return false;
    if (p + 2 == input.size()) return true;
    char32_t c = input[p + 2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_lower(std::string_view text, std::string_view lower_ascii) {
    return orvane::base::equals_ignore_ascii_case(text, lower_ascii);
}

// The escaped spellings count as dots as well, because the path buffer keeps "%2e" as written and
// would otherwise carry dot segments into the stored path.
bool is_single_dot(std::string_view s) { return s == "." || equals_lower(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || equals_lower(s, ".%2e") || equals_lower(s, "%2e.") || equals_lower(s, "%2e%2e");
}

// Removes the last segment for "..". A file path that consists of just a drive letter is left
// alone, so ".." cannot climb above "C:". An empty path stays empty.
void shorten_path(UrlRecord& url) {
    if (url.scheme == "file" && url.path.size() == 1 && is_drive_letter(url.path[0], true)) return;
    if (!url.path.empty()) url.path.pop_back();
}

// Counts the bytes that are not UTF-8 continuation bytes. The Authority state needs this because
// its buffer is UTF-8 while the pointer counts code points.
std::size_t code_point_count(std::string_view utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string_view trim_c0_space(std::string_view s) {
    auto c0 = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!s.empty() && c0(s.front())) s.remove_prefix(1);
    while (!s.empty() && c0(s.back())) s.remove_suffix(1);
    return s;
}

// "?" starts the query and "#" the fragment; gives whether `c` was one.
bool enter_query_or_fragment(char32_t c, UrlRecord& url, State& state) {
    if (c == '?') {
        url.query = "";
        state = State::Query;
        return true;
    }
    if (c == '#') {
        url.fragment = "";
        state = State::Fragment;
        return true;
    }
    return false;
}

// The state machine. Returns false on failure.
bool run(std::string_view raw_input, const UrlRecord* base, UrlRecord& url, Override override_state) {
    const bool has_override = override_state != Override::None;
    // Outer spaces and controls are trimmed only for a full parse. Tabs and newlines are dropped
    // everywhere in both modes, so "ht\ntp:" reads as "http:".
    std::string_view trimmed = has_override ? raw_input : trim_c0_space(raw_input);
    std::u32string input;
    for (char32_t c : decode_utf8(trimmed))
        if (c != '\t' && c != '\n' && c != '\r') input += c;

    State state = State::SchemeStart;
    switch (override_state) {
        case Override::None: case Override::SchemeStart: state = State::SchemeStart; break;
        case Override::Authority: state = State::Authority; break;
        case Override::Host: state = State::Host; break;
        case Override::Hostname: state = State::Hostname; break;
        case Override::Port: state = State::Port; break;
        case Override::PathStart: state = State::PathStart; break;
        case Override::Query: state = State::Query; break;
        case Override::Fragment: state = State::Fragment; break;
    }
    std::string buffer;
    // The two token flags outlive the clearing of the buffer at each '@'. inside_brackets stops
    // the colons of an IPv6 host such as "[::1]:80" from being taken as the start of the port.
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const auto size = static_cast<std::ptrdiff_t>(input.size());
    auto at = [&](std::ptrdiff_t i) -> char32_t { return i >= 0 && i < size ? input[static_cast<std::size_t>(i)] : kEof; };
    auto buffer_code_points = [&] { return decode_utf8(buffer); };

    for (std::ptrdiff_t pointer = 0;; ++pointer) {
        const char32_t c = at(pointer);
        // Taken before the switch, so it describes the scheme as it was when this step began.
        // States that assign url.scheme and need the answer in the same step must call
        // url.special() again, as Scheme and Relative do.
        const bool special = url.special();
        switch (state) {
            case State::SchemeStart:
                if (is_alpha(c)) {
                    buffer += static_cast<char>(lower(c));
                    state = State::Scheme;
                } else if (!has_override) {
                    state = State::NoScheme;
                    --pointer;
                } else {
                    return false;
                }
                break;
            case State::Scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += static_cast<char>(lower(c));
                } else if (c == ':') {
                    if (has_override) {
                        // Refused scheme changes return before url.scheme is assigned: crossing
                        // between special and non-special, moving to "file" with credentials or a
                        // port, or leaving "file" with an empty host.
                        if (url.special() != is_special_scheme(buffer)) return true;
                        if ((url.includes_credentials() || url.port) && buffer == "file") return true;
                        if (url.scheme == "file" && url.host && url.host->empty()) return true;
                    }
                    url.scheme = buffer;
                    if (has_override) {
                        // A port that is the default of the new scheme is dropped: an http URL on
                        // port 443 that is switched to https ends up with no port.
                        if (url.port && url.port == default_port(url.scheme)) url.port.reset();
                        return true;
                    }
                    buffer.clear();
                    if (url.scheme == "file") {
                        state = State::File;
                    } else if (url.special() && base && base->scheme == url.scheme) {
                        state = State::SpecialRelativeOrAuthority;
                    } else if (url.special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (at(pointer + 1) == '/') {
                        state = State::PathOrAuthority;
                        ++pointer;
                    } else {
                        url.opaque_path = true;
                        url.path = {""};
                        state = State::OpaquePath;
                    }
                } else if (!has_override) {
                    buffer.clear();
                    state = State::NoScheme;
                    // The text was not a scheme after all, as in "foo/bar". The loop's increment
                    // turns -1 into 0, so NoScheme starts again at the first character.
                    pointer = -1;
                } else {
                    return false;
                }
                break;
            case State::NoScheme:
                // Relative input needs a base, and a base with an opaque path, such as a mailto
                // URL, can only take a new fragment.
                if (!base || (base->opaque_path && c != '#')) return false;
                if (base->opaque_path && c == '#') {
                    url.scheme = base->scheme;
                    url.opaque_path = true;
                    url.path = base->path;
                    url.query = base->query;
                    url.fragment = "";
                    state = State::Fragment;
                } else if (base->scheme != "file") {
                    state = State::Relative;
                    --pointer;
                } else {
                    state = State::File;
                    --pointer;
                }
                break;
            case State::SpecialRelativeOrAuthority:
                if (c == '/' && at(pointer + 1) == '/') {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++pointer;
                } else {
                    state = State::Relative;
                    --pointer;
                }
                break;
            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --pointer;
                }
                break;
            case State::Relative:
                url.scheme = base->scheme;
                if (c == '/' || (url.special() && c == '\\')) {
                    state = State::RelativeSlash;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    url.path = base->path;
                    url.query = base->query;
                    if (!enter_query_or_fragment(c, url, state) && c != kEof) {
                        url.query.reset();
                        shorten_path(url);
                        state = State::Path;
                        --pointer;
                    }
                }
                break;
            case State::RelativeSlash:
                if (special && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    state = State::Path;
                    --pointer;
                }
                break;
            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && at(pointer + 1) == '/') ++pointer;
                else --pointer;
                break;
            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --pointer;
                }
                break;
            case State::Authority:
                if (c == '@') {
                    // An '@' that is not the last one belongs to the credentials. In "a@b@h" the
                    // second '@' turns the buffer "b" into "%40b", and the username becomes
                    // "a%40b"; the '%' is not escaped again because Userinfo leaves it alone.
                    if (at_sign_seen) buffer = "%40" + buffer;
                    at_sign_seen = true;
                    for (char32_t code_point : buffer_code_points()) {
                        // The first colon separates name and password and is dropped. Later ones
                        // are data: "u:p:q@h" gives the password "p%3Aq".
                        if (code_point == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        encode_code_point(password_token_seen ? url.password : url.username, code_point,
                                          EncodeSet::Userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return false;
                    pointer -= static_cast<std::ptrdiff_t>(code_point_count(buffer) + 1);
                    buffer.clear();
                    state = State::Host;
                } else {
                    append_utf8(buffer, c);
                }
                break;
            case State::Host:
            case State::Hostname:
                // A file URL has neither port nor credentials, so its host goes through FileHost,
                // where "localhost" becomes empty.
                if (has_override && url.scheme == "file") {
                    --pointer;
                    state = State::FileHost;
                } else if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return false;
                    // A Hostname override stops at the colon without changing anything, while a
                    // Host override goes on into Port: "h:81" then sets both host and port.
                    if (override_state == Override::Hostname) return true;
                    auto host = parse_host(buffer_code_points(), !special);
                    if (!host) return false;
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::Port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                    --pointer;
                    if (special && buffer.empty()) return false;
                    if (has_override && buffer.empty() && (url.includes_credentials() || url.port)) return true;
                    auto host = parse_host(buffer_code_points(), !special);
                    if (!host) return false;
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::PathStart;
                    if (has_override) return true;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    append_utf8(buffer, c);
                }
                break;
            case State::Port:
                if (is_digit(c)) {
                    // With an override, the first non-digit ends the number, so "8080abc" sets
                    // 8080. Without digits an override leaves the port as it was.
                    buffer += static_cast<char>(c);
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\') || has_override) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char d : buffer) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            // Tested after each digit, so the sum stays small and a long run of
                            // digits cannot wrap round to a valid port. Leading zeros are
                            // harmless.
                            if (port > 65535) return false;
                        }
                        // The default port is stored as no port, which lets serialize and origin
                        // print any port they find.
                        if (default_port(url.scheme) == port) url.port.reset();
                        else url.port = static_cast<std::uint16_t>(port);
                        buffer.clear();
                        if (has_override) return true;
                    }
                    if (has_override) return false;
                    state = State::PathStart;
                    --pointer;
                } else {
                    return false;
                }
                break;
            case State::File:
                url.scheme = "file";
                // A file URL has a host even when none is written, hence the "//" in its
                // serialized form. The base's host replaces this one when the base is a file URL
                // too.
                url.host = "";
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base && base->scheme == "file") {
                    url.host = base->host;
                    url.path = base->path;
                    url.query = base->query;
                    if (!enter_query_or_fragment(c, url, state) && c != kEof) {
                        url.query.reset();
                        // A drive letter in the input replaces the whole base path; otherwise just
                        // the last segment goes.
                        if (!starts_with_drive_letter(input, static_cast<std::size_t>(pointer))) shorten_path(url);
                        else url.path.clear();
                        state = State::Path;
                        --pointer;
                    }
                } else {
                    state = State::Path;
                    --pointer;
                }
                break;
            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    if (base && base->scheme == "file") {
                        url.host = base->host;
                        if (!starts_with_drive_letter(input, static_cast<std::size_t>(pointer)) && !base->path.empty() &&
                            is_drive_letter(base->path[0], true))
                            url.path.push_back(base->path[0]);
                    }
                    state = State::Path;
                    --pointer;
                }
                break;
            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer;
                    if (!has_override && is_drive_letter(buffer, false)) {
                        state = State::Path;
                    } else if (buffer.empty()) {
                        url.host = "";
                        if (has_override) return true;
                        state = State::PathStart;
                    } else {
                        auto host = parse_host(buffer_code_points(), !special);
                        if (!host) return false;
                        if (*host == "localhost") host = "";
                        url.host = std::move(*host);
                        if (has_override) return true;
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    append_utf8(buffer, c);
                }
                break;
            case State::PathStart:
                if (special) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --pointer;
                } else if (!has_override && (c == '?' || c == '#')) {
                    enter_query_or_fragment(c, url, state);
                } else if (c != kEof) {
                    state = State::Path;
                    if (c != '/') --pointer;
                } else if (has_override && !url.host) {
                    url.path.emplace_back();
                }
                break;
            case State::Path: {
                const bool slash = c == '/' || (special && c == '\\');
                // With an override, '?' and '#' do not end the path. They fall to the last branch
                // and are stored as "%3F" and "%23".
                if (c == kEof || slash || (!has_override && (c == '?' || c == '#'))) {
                    if (is_double_dot(buffer)) {
                        shorten_path(url);
                        // A dot segment that ends the path leaves an empty segment, which keeps
                        // the trailing slash: "/a/b/.." becomes "/a/" and "/a/." does too. With a
                        // slash after it nothing is added, so "/a/../c" gives "/c".
                        if (!slash) url.path.emplace_back();
                    } else if (is_single_dot(buffer) && !slash) {
                        url.path.emplace_back();
                    } else if (!is_single_dot(buffer)) {
                        if (url.scheme == "file" && url.path.empty() && is_drive_letter(buffer, false)) buffer[1] = ':';
                        url.path.push_back(buffer);
                    }
                    buffer.clear();
                    enter_query_or_fragment(c, url, state);
                } else {
                    encode_code_point(buffer, c, EncodeSet::Path);
                }
                break;
            }
            case State::OpaquePath:
                if (enter_query_or_fragment(c, url, state)) break;
                if (c == ' ') {
                    char32_t next = at(pointer + 1);
                    // A space right before the query or fragment is escaped, since it would be
                    // trimmed as trailing space if that part were later removed. Other spaces in
                    // an opaque path stay as they are.
                    url.path[0] += (next == '?' || next == '#') ? "%20" : " ";
                } else if (c != kEof) {
                    encode_code_point(url.path[0], c, EncodeSet::C0);
                }
                break;
            case State::Query:
                // The query is collected raw and encoded in one go at its end. With an override
                // '#' does not end it and is written as "%23". The result is appended to whatever
                // query the record already holds.
                if ((!has_override && c == '#') || c == kEof) {
                    if (!url.query) url.query = "";
                    encode_bytes(*url.query, buffer, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    }
                } else {
                    append_utf8(buffer, c);
                }
                break;
            case State::Fragment:
                if (c != kEof) {
                    if (!url.fragment) url.fragment = "";
                    encode_code_point(*url.fragment, c, EncodeSet::Fragment);
                }
                break;
        }
        // The pointer test matters: a state that stepped back at the end of input has left it
        // below size, so another pass lets the next state see the end marker and finish its part.
        if (c == kEof && pointer >= size) break;
    }
    return true;
}

}  // namespace

// Worked out from the scheme on each call, so the answer changes as soon as the scheme does.
bool UrlRecord::special() const { return is_special_scheme(scheme); }

std::optional<UrlRecord> parse(std::string_view input, const UrlRecord* base) {
    UrlRecord url;
    if (!run(input, base, url, Override::None)) return std::nullopt;
    return url;
}

// The result of run() is dropped, so callers cannot tell a refusal from a change. Earlier writes
// remain: a Host override with "h:99999" sets the host and leaves the port alone. Path segments,
// query and fragment are added to what the record holds, so a caller that wants to replace them
// has to clear them first.
void parse_into(std::string_view input, UrlRecord& url, Override state) { run(input, nullptr, url, state); }

// An opaque path is one string held in path[0] and is written without a slash. Otherwise each
// segment gets a '/' before it, so one empty segment gives "/" and an empty list gives nothing.
std::string serialize_path(const UrlRecord& url) {
    if (url.opaque_path) return url.path.empty() ? std::string() : url.path[0];
    std::string out;
    for (const auto& segment : url.path) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string serialize(const UrlRecord& url, bool exclude_fragment) {
    std::string out = url.scheme + ":";
    if (url.host) {
        out += "//";
        if (url.includes_credentials()) {
            out += url.username;
            if (!url.password.empty()) out += ":" + url.password;
            out += '@';
        }
        out += *url.host;
        if (url.port) out += ":" + std::to_string(*url.port);
    } else if (!url.opaque_path && url.path.size() > 1 && url.path[0].empty()) {
        // Without a host, a path whose first segment is empty would begin with "//" and be read
        // back as an authority. The segments "" and "p" are written as "web+x:/.//p", and parsing
        // removes the "." again.
        out += "/.";
    }
    out += serialize_path(url);
    if (url.query) out += "?" + *url.query;
    if (!exclude_fragment && url.fragment) out += "#" + *url.fragment;
    return out;
}

std::string origin(const UrlRecord& url) {
    if (url.scheme == "blob") {
        auto inner = parse(serialize_path(url), nullptr);
        // A blob URL takes its origin from the URL in its path. Since only http and https are
        // accepted inside, the recursion goes one level deep; anything else, including a nested
        // blob, gives "null".
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return origin(*inner);
        return "null";
    }
    if (url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" || url.scheme == "wss" ||
        url.scheme == "ftp") {
        std::string out = url.scheme + "://" + url.host.value_or("");
        // No check against the default port is needed, because the parser does not store one.
        if (url.port) out += ":" + std::to_string(*url.port);
        return out;
    }
    return "null";
}

// Existing escapes are kept, as '%' is not in the Userinfo set: "a:b" becomes "a%3Ab", while "%3A"
// stays the same.
std::string encode_userinfo(std::string_view text) {
    std::string out;
    encode_bytes(out, text, EncodeSet::Userinfo);
    return out;
}

std::vector<std::pair<std::string, std::string>> form_parse(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    auto decode = [](std::string_view part) {
        std::string plus(part);
        // Must come before percent-decoding: a '+' means a space, while "%2B" has to survive as a
        // real plus sign.
        std::replace(plus.begin(), plus.end(), '+', ' ');
        return orvane::base::lossy_utf8(orvane::base::percent_decode(plus));
    };
    std::size_t start = 0;
    while (start <= text.size()) {
        auto amp = text.find('&', start);
        std::string_view sequence = text.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        // Empty pieces are skipped, so "a&&b=1" gives ("a", "") and ("b", "1"). A lone "=" is not
        // empty and gives a pair of empty strings.
        if (!sequence.empty()) {
            auto eq = sequence.find('=');
            std::string_view name = sequence.substr(0, eq);
            // Just the first '=' splits, so "a=b=c" has the value "b=c". Splitting before decoding
            // also keeps an encoded "%26" or "%3D" inside its name or value.
            std::string_view value = eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
            out.emplace_back(decode(name), decode(value));
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return out;
}

std::string form_serialize(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    auto encode = [&out](std::string_view text) {
        for (char ch : text) {
            // Tested before the set, which also contains the space and would turn it into "%20". A
            // literal '+' is in the set and becomes "%2B", so form_parse can tell the two apart.
            if (ch == ' ') out += '+';
            else if (in_set(static_cast<unsigned char>(ch), EncodeSet::Form)) percent_encode_byte(out, static_cast<unsigned char>(ch));
            else out += ch;
        }
    };
    for (const auto& [name, value] : pairs) {
        // Every pair writes at least its '=', so a non-empty output means that a pair came before,
        // even when its name and value were both empty.
        if (!out.empty()) out += '&';
        encode(name);
        out += '=';
        encode(value);
    }
    return out;
}

}  // namespace vesk::detail::url
