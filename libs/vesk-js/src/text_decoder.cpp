// The legacy decoders and the label table of the web's encodings.
#include "text_decoder.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

namespace vesk::detail {

namespace {

// Turns the web's encoding labels into canonical names, and the bytes of those legacy encodings
// into UTF-8. encoding_for_label finds the name in a static label table, and LegacyDecoder::create
// picks a decoder for that name: a 128-entry table, a UTF-16 reader, a fixed private-use mapping
// or a wrapped ICU converter. The single-byte tables are built once, from ICU plus a list of
// corrections, and shared read-only between decoders. What a streamed call leaves unfinished lives
// in the decoder itself, so one decoder serves one stream, and its calls must come in the order of
// the bytes.
struct LabelGroup {
    std::string_view encoding;
    std::string_view labels;  // separated by single spaces
};

// Every label of every encoding a TextDecoder takes; "replacement" stands
// for the encodings the web refuses to decode.
constexpr LabelGroup kLabelGroups[] = {
    {"utf-8", "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {"ibm866", "866 cp866 csibm866 ibm866"},
    {"iso-8859-2", "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    {"iso-8859-3", "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    {"iso-8859-4", "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    {"iso-8859-5", "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 iso_8859-5:1988"},
    {"iso-8859-6",
     "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e "
     "iso-8859-6-i iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {"iso-8859-7",
     "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 iso_8859-7 "
     "iso_8859-7:1987 sun_eu_greek"},
    {"iso-8859-8",
     "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 iso_8859-8 "
     "iso_8859-8:1988 visual"},
    {"iso-8859-8-i", "csiso88598i iso-8859-8-i logical"},
    {"iso-8859-10", "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {"iso-8859-13", "iso-8859-13 iso8859-13 iso885913"},
    {"iso-8859-14", "iso-8859-14 iso8859-14 iso885914"},
    {"iso-8859-15", "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {"iso-8859-16", "iso-8859-16"},
    {"koi8-r", "cskoi8r koi koi8 koi8-r koi8_r"},
    {"koi8-u", "koi8-ru koi8-u"},
    {"macintosh", "csmacintosh mac macintosh x-mac-roman"},
    {"windows-874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {"windows-1250", "cp1250 windows-1250 x-cp1250"},
    {"windows-1251", "cp1251 windows-1251 x-cp1251"},
    {"windows-1252",
     "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 iso88591 "
     "iso_8859-1 iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    {"windows-1253", "cp1253 windows-1253 x-cp1253"},
    {"windows-1254",
     "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 latin5 "
     "windows-1254 x-cp1254"},
    {"windows-1255", "cp1255 windows-1255 x-cp1255"},
    {"windows-1256", "cp1256 windows-1256 x-cp1256"},
    {"windows-1257", "cp1257 windows-1257 x-cp1257"},
    {"windows-1258", "cp1258 windows-1258 x-cp1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic x-mac-ukrainian"},
    {"gbk", "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk"},
    {"gb18030", "gb18030"},
    {"big5", "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {"euc-jp", "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {"iso-2022-jp", "csiso2022jp iso-2022-jp"},
    {"shift_jis", "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {"euc-kr",
     "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 ksc_5601 "
     "windows-949"},
    {"replacement", "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement"},
    {"utf-16be", "unicodefffe utf-16be"},
    {"utf-16le", "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    {"x-user-defined", "x-user-defined"},
};

// Put out by the decoders here for malformed input when the call is not fatal.
constexpr char16_t kReplacement = 0xFFFD;
constexpr char16_t kUnmapped = 0xFFFF;  // never a decoded character

// UTF-16 from ICU to UTF-8; a lone surrogate (which no decoder here makes)
// would become U+FFFD.
void append_utf16(std::string& out, std::u16string_view units) {
    // A pair takes two units of the input and makes one character: 0xD83D 0xDE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = U+1F600.
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            // Steps over the trail unit just used, which would otherwise come round again as a
            // lone surrogate.
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, unit);
        }
    }
}

// Single-byte encodings: a table of the upper 128 bytes.
using HighTable = std::array<char16_t, 128>;

// Latin-10 is missing from the system's ICU data.
constexpr HighTable kIso8859_16 = {
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087, 0x0088, 0x0089, 0x008A, 0x008B, 0x008C,
    0x008D, 0x008E, 0x008F, 0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097, 0x0098, 0x0099,
    0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F, 0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160,
    0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142,
    0x017D, 0x201D, 0x00B6, 0x00B7, 0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0,
    0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD,
    0x00CE, 0x00CF, 0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA,
    0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3, 0x00F4,
    0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// ICU's name for each single-byte encoding's table.
// The ICU converter of each single-byte encoding.
const std::unordered_map<std::string_view, const char*>& converter_names() {
    // The keys are the canonical names of kLabelGroups, so a name must be spelt alike in both.
    // iso-8859-16 has no entry because high_table answers for it beforehand. iso-8859-8 and
    // iso-8859-8-i name the same converter, and each gets its own equal table.
    static const std::unordered_map<std::string_view, const char*> names = {
        {"ibm866", "ibm-866_P100-1995"},   {"iso-8859-2", "ISO-8859-2"},     {"iso-8859-3", "ISO-8859-3"},
        {"iso-8859-4", "ISO-8859-4"},       {"iso-8859-5", "ISO-8859-5"},     {"iso-8859-6", "ISO-8859-6"},
        {"iso-8859-7", "ISO-8859-7"},       {"iso-8859-8", "ISO-8859-8"},     {"iso-8859-8-i", "ISO-8859-8"},
        {"iso-8859-10", "ISO-8859-10"},     {"iso-8859-13", "ISO-8859-13"},   {"iso-8859-14", "ISO-8859-14"},
        {"iso-8859-15", "ISO-8859-15"},     {"koi8-r", "KOI8-R"},             {"koi8-u", "KOI8-U"},
        {"macintosh", "macintosh"},         {"windows-874", "windows-874"},   {"windows-1250", "windows-1250"},
        {"windows-1251", "windows-1251"},   {"windows-1252", "windows-1252"}, {"windows-1253", "windows-1253"},
        {"windows-1254", "windows-1254"},   {"windows-1255", "windows-1255"}, {"windows-1256", "windows-1256"},
        {"windows-1257", "windows-1257"},   {"windows-1258", "windows-1258"}, {"x-mac-cyrillic", "x-mac-cyrillic"},
    };
    return names;
}

// The table ICU gives, byte by byte. Bytes 0x80-0x9F it leaves unmapped are
// the C1 controls of the same value, as the web's tables have them; other
// holes stay unmapped (malformed).
std::optional<HighTable> table_from_icu(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // With the stop callback an unmapped byte comes back as an error status, not as a substitute
    // character that could pass for a real mapping.
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    HighTable table{};
    // The counter is wider than a byte so that the loop can end: an 8-bit one would wrap from 0xFF
    // to 0 and never exceed the limit.
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
        const char in = static_cast<char>(byte);
        UChar out[4] = {};
        // ICU functions return at once when handed a failed status, so the error of one unmapped
        // byte must be wiped before the next byte is tried.
        status = U_ZERO_ERROR;
        const int32_t length = ucnv_toUChars(converter, out, 4, &in, 1, &status);
        // Only a single unit that is neither U+001A nor U+FFFD counts as a mapping. Those two are
        // substitution characters, so they are taken as holes like a failed conversion.
        char16_t mapped = U_SUCCESS(status) && length == 1 && out[0] != 0x1A && out[0] != kReplacement ? out[0] : kUnmapped;
        // An unmapped 0x81 thus becomes U+0081, while an unmapped 0xA1 keeps kUnmapped and decodes
        // as malformed.
        if (mapped == kUnmapped && byte < 0xA0) mapped = static_cast<char16_t>(byte);
        table[byte - 0x80] = mapped;
    }
    ucnv_close(converter);
    return table;
}

// Where the system's ICU tables hold a byte the web's tables leave out, or
// lack one they have.
struct TableFix {
    std::string_view encoding;
    // An inclusive range, so a single byte has first equal to last. Both must be 0x80 or above,
    // since the table index is the byte less 0x80.
    std::uint8_t first, last;
    char16_t value;
};
// Each row overrides what table_from_icu found, whether it mapped the byte or not. The row for
// windows-1255 byte 0xCA writes U+05BA at index 0x4A. Rows whose encoding has no ICU table have no
// effect.
constexpr TableFix kTableFixes[] = {
    {"windows-874", 0xDB, 0xDE, kUnmapped}, {"windows-874", 0xFC, 0xFF, kUnmapped},
    {"windows-1253", 0xAA, 0xAA, kUnmapped}, {"windows-1253", 0xD2, 0xD2, kUnmapped},
    {"windows-1253", 0xFF, 0xFF, kUnmapped}, {"windows-1255", 0xCA, 0xCA, 0x05BA},
    {"windows-1255", 0xD9, 0xDF, kUnmapped}, {"windows-1255", 0xFB, 0xFC, kUnmapped},
    {"windows-1255", 0xFF, 0xFF, kUnmapped}, {"koi8-u", 0xAE, 0xAE, 0x045E},
    {"koi8-u", 0xBE, 0xBE, 0x040E},
};

// Every single-byte encoding's table, built together on first use and never
// changed after: each decoder of an encoding reads its one table. Leaked:
// decoders on worker threads may still read one during exit.
const std::unordered_map<std::string_view, HighTable>& high_tables() {
    // The initialiser of a function-local static runs once even when several threads arrive
    // together, so no lock is needed here or by later readers.
    static const auto* tables = [] {
        auto* built = new std::unordered_map<std::string_view, HighTable>();
        for (const auto& [encoding, name] : converter_names()) {
            auto table = table_from_icu(name);
            // An encoding whose converter ICU cannot open is left out. high_table then finds
            // nothing for it and create returns null, while the other encodings still work.
            if (!table) continue;
            // Applied before the table is copied into the map, since nothing may alter it once
            // decoders hold references to it.
            for (const auto& fix : kTableFixes)
                if (fix.encoding == encoding)
                    for (unsigned byte = fix.first; byte <= fix.last; ++byte) (*table)[byte - 0x80] = fix.value;
            built->emplace(encoding, *table);
        }
        return built;
    }();
    return *tables;
}

// Gives a pointer to a table that lives as long as the process, or null for a name that is not a
// single-byte encoding. The built-in table is tested first, so asking for it does not build the
// ICU ones.
const HighTable* high_table(std::string_view encoding) {
    if (encoding == "iso-8859-16") return &kIso8859_16;
    const auto& tables = high_tables();
    const auto found = tables.find(encoding);
    return found == tables.end() ? nullptr : &found->second;
}

// Maps each byte by itself, so nothing is ever unfinished between calls: flush is ignored and
// reset has nothing to forget. Bytes below 0x80 are taken as ASCII in every encoding served here,
// and the rest go through the table.
class SingleByteDecoder final : public LegacyDecoder {
public:
    // Keeps a reference, not a copy, so the table must outlive the decoder. The ones from
    // high_table do.
    explicit SingleByteDecoder(const HighTable& table) : table_(table) {}
    std::optional<std::string> decode(std::span<const std::uint8_t> bytes, bool fatal, bool) override {
        std::string out;
        // A first guess of one byte out per byte in, exact for pure ASCII. Upper bytes take two or
        // three in UTF-8, and the string then grows.
        out.reserve(bytes.size());
        for (const std::uint8_t byte : bytes) {
            if (byte < 0x80) {
                out += static_cast<char>(byte);
                continue;
            }
            const char16_t c = table_[byte - 0x80];
            // A fatal call drops the text decoded so far. There is no state to clear, so the next
            // call starts clean without a reset.
            if (c == kUnmapped && fatal) return std::nullopt;
            append_utf8(out, c == kUnmapped ? kReplacement : c);
        }
        return out;
    }
    void reset() override {}

private:
    const HighTable& table_;
};

// Decodes x-user-defined, where no byte is malformed, so neither fatal nor flush matters.
class UserDefinedDecoder final : public LegacyDecoder {
public:
    std::optional<std::string> decode(std::span<const std::uint8_t> bytes, bool, bool) override {
        std::string out;
        // Upper bytes land in a private-use block of 128 code points: 0x80 gives U+F780 and 0xFF
        // gives U+F7FF. Script can get the original byte back by masking with 0xFF.
        for (const std::uint8_t byte : bytes) append_utf8(out, byte < 0x80 ? byte : 0xF780 + byte - 0x80);
        return out;
    }
    void reset() override {}
};

// Joins bytes into units and units into characters, holding at most one odd byte and one lead
// surrogate between bytes. Since both are members, a character may be cut anywhere between calls:
// in little-endian order 3D, then D8 00, then DE still gives U+1F600. A byte order mark gets no
// special treatment and comes out as U+FEFF.
class Utf16Decoder final : public LegacyDecoder {
public:
    explicit Utf16Decoder(bool big_endian) : big_endian_(big_endian) {}

    std::optional<std::string> decode(std::span<const std::uint8_t> bytes, bool fatal, bool flush) override {
        std::string out;
        for (const std::uint8_t byte : bytes) {
            // The first byte of a unit is only stored. The optional tells "no byte waiting" from a
            // waiting byte of value 0, which is common in UTF-16.
            if (!lead_byte_) {
                lead_byte_ = byte;
                continue;
            }
            // The bytes 20 AC make 0x20AC in big-endian order and 0xAC20 in little-endian order.
            const auto unit = static_cast<char16_t>(big_endian_ ? (*lead_byte_ << 8) | byte : (byte << 8) | *lead_byte_);
            lead_byte_.reset();
            if (lead_surrogate_) {
                const char16_t lead = *lead_surrogate_;
                // Cleared before the unit is judged, as the stored lead is used up either way: as
                // half of a pair or as one U+FFFD.
                lead_surrogate_.reset();
                if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    append_utf8(out, 0x10000 + ((static_cast<char32_t>(lead) - 0xD800) << 10) + (unit - 0xDC00));
                    continue;
                }
                // Only the lead was malformed. The unit after it is not swallowed but goes on to
                // the tests below, so 0xD83D 0x0041 gives U+FFFD and then "A", and a second lead
                // is stored in its turn.
                if (!malformed(out, fatal)) return std::nullopt;
            }
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                lead_surrogate_ = unit;
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // A trail surrogate with no lead before it.
                if (!malformed(out, fatal)) return std::nullopt;
            } else {
                append_utf8(out, unit);
            }
        }
        // A waiting lead surrogate and a waiting odd byte together count as one malformed sequence
        // and give a single U+FFFD.
        if (flush && (lead_byte_ || lead_surrogate_)) {
            // The state is cleared here because malformed clears it only for a fatal call, and
            // after a flush the decoder must be ready for a new stream.
            reset();
            if (!malformed(out, fatal)) return std::nullopt;
        }
        return out;
    }
    void reset() override {
        lead_byte_.reset();
        lead_surrogate_.reset();
    }

private:
    // U+FFFD, or false (and a fresh start) for a fatal decoder.
    bool malformed(std::string& out, bool fatal) {
        if (fatal) {
            reset();
            return false;
        }
        append_utf8(out, kReplacement);
        return true;
    }

    bool big_endian_;
    // The first byte of a unit whose second has not come yet.
    std::optional<std::uint8_t> lead_byte_;
    // A lead surrogate already read whole, waiting for its trail unit.
    std::optional<char16_t> lead_surrogate_;
};

// Where the web's CJK decoders differ from ICU's converters.
struct IcuQuirks {
    // What a lone 0x80 decodes to (GB18030's euro sign, Shift_JIS's U+0080);
    // 0 where it is malformed, as ICU has it.
    char16_t lone_0x80 = 0;
    // Whether ICU's private-use mappings (the user-defined area of EUC-KR)
    // are malformed input, the web's table having none.
    bool private_use_malformed = false;
    // Big5: where ICU's HKSCS table has private-use code points the web's has
    // characters (the CJK strokes) or pairs of them (letters with marks).
    bool hkscs_private_use = false;
};

// The web's Big5 reading of ICU's private-use code point `unit`: the
// characters it stands for, or none to keep it.
std::optional<std::u16string_view> hkscs_characters(char16_t unit) {
    static constexpr char16_t kStrokes[] = u"\u31C0\u31C1\u31C2\u31C3\u31C4\u31C5\u31C6\u31C7\u31C8\u31C9\u31CA"
                                           u"\u31CB\u31CC\u31CD\u31CE\u31CF\u31D0\u31D1\u31D2\u31D3\u31D4\u31D5";
    // The 22 strokes are in the same order on both sides, so the offset picks the character:
    // 0xF30A is offset 7, U+31C7. The view points into static storage and stays valid after the
    // return.
    if (unit >= 0xF303 && unit <= 0xF318) return std::u16string_view(kStrokes + (unit - 0xF303), 1);
    switch (unit) {
        // These four become two characters, a base letter and a combining mark, which is why the
        // function returns a string and not a single unit.
        case 0xF325: return u"\u00CA\u0304";
        case 0xF327: return u"\u00CA\u030C";
        case 0xF344: return u"\u00EA\u0304";
        case 0xF346: return u"\u00EA\u030C";
        default: return std::nullopt;
    }
}

// The multi-byte CJK encodings through ICU's converters, which keep an
// unfinished sequence between calls themselves.
class IcuDecoder final : public LegacyDecoder {
public:
    // Returns null when ICU lacks the converter or refuses the callback. The decoder owns the
    // converter from its construction on, so the second failure closes it through the destructor.
    static std::unique_ptr<IcuDecoder> open(const char* name, IcuQuirks quirks) {
        UErrorCode status = U_ZERO_ERROR;
        UConverter* converter = ucnv_open(name, &status);
        if (U_FAILURE(status)) return nullptr;
        auto decoder = std::unique_ptr<IcuDecoder>(new IcuDecoder(converter, quirks));
        // ICU keeps the raw pointer to the decoder as the callback's context. The object must
        // therefore stay at one address, which the heap allocation and the deleted copy operations
        // see to.
        ucnv_setToUCallBack(converter, &IcuDecoder::on_malformed, decoder.get(), nullptr, nullptr, &status);
        if (U_FAILURE(status)) return nullptr;
        return decoder;
    }
    ~IcuDecoder() override { ucnv_close(converter_); }
    IcuDecoder(const IcuDecoder&) = delete;
    IcuDecoder& operator=(const IcuDecoder&) = delete;

    std::optional<std::string> decode(std::span<const std::uint8_t> bytes, bool fatal, bool flush) override {
        // The callback has no access to the arguments of decode, so they reach it, and its verdict
        // comes back, through these two members. Both are set anew on each call.
        fatal_ = fatal;
        failed_ = false;
        std::string out;
        // Twice the input plus some room is usually enough for one pass: 100 bytes get 208 units.
        // The minimum of 64 covers empty input, which still has work to do when a flush ends an
        // unfinished sequence.
        std::u16string buffer(std::max<std::size_t>(64, bytes.size() * 2 + 8), u'\0');
        const char* source = reinterpret_cast<const char*>(bytes.data());
        const char* const source_end = source + bytes.size();
        // Each pass fills the buffer from its start. ICU moves source forward, so the next pass
        // goes on where the last one stopped.
        for (;;) {
            UChar* target = reinterpret_cast<UChar*>(buffer.data());
            UChar* const target_end = target + buffer.size();
            UErrorCode status = U_ZERO_ERROR;
            // With flush set, a sequence cut off by the end of the input is reported to
            // on_malformed. Without it the converter keeps those bytes for the next call.
            ucnv_toUnicode(converter_, &target, target_end, &source, source_end, nullptr, flush, &status);
            const std::size_t made = static_cast<std::size_t>(target - reinterpret_cast<UChar*>(buffer.data()));
            // ICU regards these mappings as valid and does not call on_malformed for them, so they
            // are looked for in the output afterwards.
            if (quirks_.private_use_malformed) {
                for (std::size_t i = 0; i < made; ++i) {
                    if (buffer[i] < 0xE000 || buffer[i] > 0xF8FF) continue;
                    // Only noted here. The failure is acted on below, once no more output is
                    // waiting.
                    if (fatal) failed_ = true;
                    buffer[i] = kReplacement;
                }
            }
            if (quirks_.hkscs_private_use) {
                // A separate string is needed because one unit may turn into two, which could not
                // be done in place.
                std::u16string mended;
                for (std::size_t i = 0; i < made; ++i) {
                    auto characters = hkscs_characters(buffer[i]);
                    if (characters) mended += *characters;
                    else mended += buffer[i];
                }
                append_utf16(out, mended);
            } else {
                append_utf16(out, std::u16string_view(buffer.data(), made));
            }
            // A full buffer is no failure: its contents are already in out, and the rest of the
            // output follows in another pass. failed_ keeps its value across passes.
            if (status == U_BUFFER_OVERFLOW_ERROR) continue;
            if (U_FAILURE(status) || failed_) {
                // Drops the bytes and the shift state the failed call left in the converter, so
                // that they cannot leak into the next stream.
                reset();
                return std::nullopt;
            }
            break;
        }
        // Returns a stateful encoding such as iso-2022-jp to its initial mode, ready for a new
        // stream.
        if (flush) reset();
        return out;
    }
    void reset() override { ucnv_resetToUnicode(converter_); }

private:
    IcuDecoder(UConverter* converter, IcuQuirks quirks) : converter_(converter), quirks_(quirks) {}

    // Malformed or unmapped input: U+FFFD, or a stop for a fatal decoder.
    static void on_malformed(const void* context, UConverterToUnicodeArgs* args, const char* units, int32_t length,
                             UConverterCallbackReason reason, UErrorCode* status) {
        // ICU also calls this when the converter is reset or closed, where there is no input to
        // replace and nothing may be written.
        if (reason > UCNV_IRREGULAR) return;  // reset, close or clone
        auto* self = static_cast<IcuDecoder*>(const_cast<void*>(context));
        static constexpr UChar kFffd[] = {kReplacement};
        // Tested before fatal_, because a lone 0x80 is valid input under this quirk and must not
        // fail even a fatal call.
        if (self->quirks_.lone_0x80 != 0 && length == 1 && static_cast<unsigned char>(units[0]) == 0x80) {
            const UChar mapped[] = {self->quirks_.lone_0x80};
            *status = U_ZERO_ERROR;
            // Clearing the status tells ICU that the problem is dealt with. The character is
            // written through ICU so that a full target is handled by the converter too.
            ucnv_cbToUWriteUChars(args, mapped, 1, 0, status);
            return;
        }
        if (self->fatal_) {
            self->failed_ = true;
            return;  // the error stands and the conversion stops
        }
        *status = U_ZERO_ERROR;
        ucnv_cbToUWriteUChars(args, kFffd, 1, 0, status);
    }

    UConverter* converter_;
    IcuQuirks quirks_;
    bool fatal_ = false;
    bool failed_ = false;
};

}  // namespace

std::optional<std::string_view> encoding_for_label(std::string_view label) {
    const auto is_space = [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; };
    while (!label.empty() && is_space(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_space(label.back())) label.remove_suffix(1);
    // No label in the table is as long as 32 characters, so a longer one cannot match and is not
    // worth copying.
    if (label.empty() || label.size() > 32) return std::nullopt;
    std::string lower(label);
    // Only ASCII letters are folded, whatever the locale, so no other character can turn into one
    // that matches a label.
    for (auto& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    // A few hundred short labels: a scan costs less than building an index.
    for (const auto& group : kLabelGroups) {
        for (std::string_view rest = group.labels; !rest.empty();) {
            const auto space = rest.find(' ');
            // Whole labels are compared, never prefixes: "utf" does not match "utf-8". For the
            // last label space is npos, and substr then takes all that is left. "Latin1" ends up
            // here as windows-1252. The view returned points at a literal, so it outlives the
            // caller's label.
            if (rest.substr(0, space) == lower) return group.encoding;
            if (space == std::string_view::npos) break;
            rest.remove_prefix(space + 1);
        }
    }
    return std::nullopt;
}

std::unique_ptr<LegacyDecoder> LegacyDecoder::create(std::string_view encoding) {
    // The first call for a name other than iso-8859-16 builds all the single-byte tables, even if
    // the name turns out to be a multi-byte one.
    if (const HighTable* table = high_table(encoding)) return std::make_unique<SingleByteDecoder>(*table);
    if (encoding == "utf-16le") return std::make_unique<Utf16Decoder>(false);
    if (encoding == "utf-16be") return std::make_unique<Utf16Decoder>(true);
    if (encoding == "x-user-defined") return std::make_unique<UserDefinedDecoder>();
    // gbk is read with the converter of gb18030, so the two decode alike.
    static const std::unordered_map<std::string_view, const char*> icu_names = {
        {"gbk", "gb18030"},          {"gb18030", "gb18030"},         {"big5", "ibm-1375_P100-2008"},
        {"euc-jp", "euc-jp-2007"},   {"iso-2022-jp", "ISO-2022-JP"}, {"shift_jis", "windows-31j"},
        {"euc-kr", "windows-949"},
    };
    auto found = icu_names.find(encoding);
    // Reached by "utf-8", "replacement" and unknown names, so a caller must expect null even for a
    // name that encoding_for_label gave.
    if (found == icu_names.end()) return nullptr;
    IcuQuirks quirks;
    // The euro sign, U+20AC.
    if (encoding == "gbk" || encoding == "gb18030") quirks.lone_0x80 = 0x20AC;
    if (encoding == "shift_jis") quirks.lone_0x80 = 0x0080;
    quirks.private_use_malformed = encoding == "euc-kr";
    quirks.hkscs_private_use = encoding == "big5";
    return IcuDecoder::open(found->second, quirks);
}

}  // namespace vesk::detail
