// TextDecoder over the web's legacy encodings: known byte sequences (valid,
// malformed, cut short) with and without `fatal`, streaming, and the labels.
#include <string>

#include <fmt/format.h>

#include "support.h"
#include "text_decoder.h"

namespace vesk::testing {
namespace {

// Puts three helpers on the script's global object, where the later eval calls and run_async
// bodies of a test can reach them: fromHex turns pairs of hex digits into bytes, points turns a
// string into code points, and decodeHex joins the two around a new TextDecoder and gives the
// error's name if it throws.
class TextDecoderTest : public RuntimeTest {
protected:
    void SetUp() override {
        // Creates the runtime and context_ that enable and eval below work on, so it has to come
        // first.
        RuntimeTest::SetUp();
        enable({"stream"});
        // The decoded code points in hex, or the error's name.
        eval("globalThis.fromHex = (h) => new Uint8Array((h.match(/../g) || []).map((b) => parseInt(b, 16)));"
             "globalThis.points = (s) => [...s].map((c) => c.codePointAt(0).toString(16)).join(' ');"
             "globalThis.decodeHex = (label, hex, fatal) => {"
             "  try { return points(new TextDecoder(label, { fatal }).decode(fromHex(hex))); } catch (e) { return e.name; } };");
    }
};

// Runs a row through decodeHex twice, without and with fatal. Both runs build their own
// TextDecoder, so nothing held back by one can leak into the next.
TEST_F(TextDecoderTest, KnownSequences) {
    struct Row {
        const char* label;
        // The input bytes, two hex digits to a byte. A space may be put in for reading.
        const char* hex;
        // Lowercase hex without leading zeros, as toString(16) writes it, joined by single spaces:
        // "80" here is U+0080, not a byte.
        const char* replaced;  // without fatal
        // The same text as replaced when the input is well formed, otherwise the name of the error
        // thrown.
        const char* fatal;     // with fatal
    };
    // Two rows worked through. In gb18030, 95 32 82 36 counts as 20*12600 + 2*1260 + 1*10 + 6 =
    // 254536, and taking off 189000 and adding 0x10000 gives U+20000. In utf-16le, 3d d8 00 de is
    // the units d83d and de00, a surrogate pair: 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
    const Row rows[] = {
        // gbk is read by the gb18030 decoder: two- and four-byte sequences, and 0x80 as the euro sign.
        {"gbk", "c4e3bac3", "4f60 597d", "4f60 597d"},
        {"gbk", "80", "20ac", "20ac"},
        {"gbk", "81308130", "80", "80"},
        {"gbk", "8120", "fffd 20", "TypeError"},  // an ASCII byte after a lead is read again
        {"gbk", "ff41", "fffd 41", "TypeError"},
        {"gbk", "41c4", "41 fffd", "TypeError"},  // cut short at the end
        {"gb18030", "95328236", "20000", "20000"},
        {"gb18030", "c4e3", "4f60", "4f60"},
        {"gb18030", "8130", "fffd", "TypeError"},
        {"big5", "a4a4a440", "4e2d 4e00", "4e2d 4e00"},
        {"big5", "a420", "fffd 20", "TypeError"},
        {"big5", "88628840c6a1", "ca 304 31c0 2460", "ca 304 31c0 2460"},  // a letter with its mark, a stroke
        {"shift_jis", "82a093fa967b", "3042 65e5 672c", "3042 65e5 672c"},
        {"shift_jis", "b15c", "ff71 5c", "ff71 5c"},
        {"shift_jis", "8220", "fffd 20", "TypeError"},
        {"shift_jis", "a0", "fffd", "TypeError"},
        {"shift_jis", "80", "80", "80"},
        {"euc-kr", "c7d1b1db", "d55c ae00", "d55c ae00"},
        {"euc-kr", "8141", "ac02", "ac02"},
        {"euc-kr", "b020", "fffd 20", "TypeError"},
        {"euc-kr", "c9a141", "fffd 41", "TypeError"},  // the user-defined area has no characters
        {"euc-jp", "a4a2", "3042", "3042"},
        {"iso-2022-jp", "1b244230211b2842", "4e9c", "4e9c"},
        {"windows-1252", "80819fe9", "20ac 81 178 e9", "20ac 81 178 e9"},
        {"windows-1253", "aa", "fffd", "TypeError"},  // holes in the tables
        {"windows-874", "dba1", "fffd e01", "TypeError"},
        {"windows-1255", "cad9", "5ba fffd", "TypeError"},
        {"koi8-r", "c1", "430", "430"},
        {"koi8-u", "a4aebe", "454 45e 40e", "454 45e 40e"},
        {"iso-8859-2", "a1", "104", "104"},
        {"iso-8859-16", "a4aa", "20ac 218", "20ac 218"},
        {"x-user-defined", "41ff", "41 f7ff", "41 f7ff"},
        {"utf-16le", "fffe4100", "41", "41"},  // the byte order mark goes
        {"utf-16le", "3dd800de", "1f600", "1f600"},
        {"utf-16le", "00d84100", "fffd 41", "TypeError"},  // a lone surrogate
        {"utf-16le", "4100 41", "41 fffd", "TypeError"},  // an odd byte at the end
        {"utf-16be", "feff0041", "41", "41"},
    };
    for (const auto& row : rows) {
        std::string hex = row.hex;
        // fromHex cuts the text into pairs of any characters, so a space would shift those after
        // it: "4100 41" would become the bytes 41, 00 and 04 instead of 41, 00 and 41.
        std::erase(hex, ' ');
        // The label and the digits land inside single-quoted script literals, so a row may not
        // hold a quote or a backslash.
        EXPECT_EQ(eval_string(fmt::format("decodeHex('{}', '{}', false)", row.label, hex)), row.replaced)
            << row.label << " " << row.hex;
        EXPECT_EQ(eval_string(fmt::format("decodeHex('{}', '{}', true)", row.label, hex)), row.fatal)
            << row.label << " " << row.hex << " fatal";
    }
}

// Covers what a decoder carries from one call to the next, which the hex table cannot show because
// it decodes in a single call.
TEST_F(TextDecoderTest, StreamingAndRecovery) {
    struct Row {
        const char* name;
        // The body of an async function, so it may await and must return its result.
        const char* script;
        // What String() makes of the returned value. A script that throws would give "rejected "
        // and the error instead.
        const char* expected;
    };
    // In the first row c4 alone yields nothing, e3 completes 4f60 while ba is held, and c3
    // completes 597d, hence "|4f60|597d". In the big5 row the second call has no stream flag, so
    // it ends the input; were a lead byte still held after it, 41 would be taken as the second
    // half of a pair. The utf-16 row gives three empty strings because the high surrogate is held
    // until its partner is whole.
    const Row rows[] = {
        {"a sequence split across calls",
         "const d = new TextDecoder('gbk'); return [d.decode(fromHex('c4'), { stream: true }), d.decode(fromHex('e3ba'), { stream: true }),"
         " d.decode(fromHex('c3'))].map(points).join('|');",
         "|4f60|597d"},
        {"the end of a stream flushes", "const d = new TextDecoder('shift_jis'); d.decode(fromHex('82'), { stream: true }); return points(d.decode());",
         "fffd"},
        {"a finished call forgets what was pending",
         "const d = new TextDecoder('big5'); d.decode(fromHex('a4'), { stream: true }); d.decode(fromHex('a4')); return points(d.decode(fromHex('41')));",
         "41"},
        {"a fatal error leaves the decoder usable",
         "const d = new TextDecoder('euc-kr', { fatal: true }); let first; try { d.decode(fromHex('b020')); } catch (e) { first = e.name; }"
         " return first + ' ' + points(d.decode(fromHex('b0a1')));",
         "TypeError ac00"},
        {"utf-16 split between the bytes of a unit and of a pair",
         "const d = new TextDecoder('utf-16le'); return ['3d', 'd8', '00', 'de'].map((h) => d.decode(fromHex(h), { stream: true })).map(points).join('|');",
         "|||1f600"},
        {"ignoreBOM keeps the mark", "return points(new TextDecoder('utf-16le', { ignoreBOM: true }).decode(fromHex('fffe4100')));", "feff 41"},
        {"no mark is removed from other encodings", "return points(new TextDecoder('gb18030').decode(fromHex('84319533')));", "feff"},
        {"TextDecoderStream",
         "const ds = new TextDecoderStream('gbk'); const w = ds.writable.getWriter(); const r = ds.readable.getReader();"
         "w.write(fromHex('c4e3ba')); w.write(fromHex('c3')); w.close(); let out = '';"
         "for (;;) { const { value, done } = await r.read(); if (done) break; out += value; } return [ds.encoding, points(out)].join();",
         "gbk,4f60 597d"},
        {"TextEncoder stays UTF-8", "return [new TextEncoder().encoding, new TextEncoder().encode('\\u4f60').length].join();", "utf-8,3"},
    };
    // The rows share one context, but their constants live inside separate async functions, so
    // names such as d can be used again.
    for (const auto& row : rows) EXPECT_EQ(run_async(row.script), row.expected) << row.name;
}

TEST_F(TextDecoderTest, Labels) {
    struct Row {
        // Pasted into the script as it stands, so it brings its own quotes; that lets one row pass
        // undefined and get the default encoding.
        const char* label;  // a script string literal
        // The decoder's encoding property, or the name of the error the constructor threw.
        const char* encoding;
    };
    const Row rows[] = {
        {"' GBK\\n'", "gbk"},          {"'gb2312'", "gbk"},
        {"'x-gbk'", "gbk"},            {"'GB18030'", "gb18030"},
        {"'Big5-HKSCS'", "big5"},      {"'x-sjis'", "shift_jis"},
        {"'ms932'", "shift_jis"},      {"'ks_c_5601-1987'", "euc-kr"},
        {"'windows-949'", "euc-kr"},   {"'latin1'", "windows-1252"},
        {"'ASCII'", "windows-1252"},   {"'iso-8859-1'", "windows-1252"},
        {"'iso-8859-9'", "windows-1254"}, {"'tis-620'", "windows-874"},
        {"'koi8'", "koi8-r"},          {"'koi8-ru'", "koi8-u"},
        {"'logical'", "iso-8859-8-i"}, {"'unicode'", "utf-16le"},
        {"'utf-16'", "utf-16le"},      {"'UnicodeFFFE'", "utf-16be"},
        {"'\\f\\t utf8 \\r\\n'", "utf-8"}, {"'mac'", "macintosh"},
        {"undefined", "utf-8"},
        // Unknown labels, the encodings the web never decodes, and white space that is not ASCII.
        {"'utf-32'", "RangeError"},    {"'iso-2022-kr'", "RangeError"},
        {"'replacement'", "RangeError"}, {"'\\u00a0utf-8'", "RangeError"},
        {"'gbk2'", "RangeError"},      {"''", "RangeError"},
    };
    for (const auto& row : rows) {
        // The try statement needs a function around it to return a value, and the doubled braces
        // are how fmt writes a single one.
        EXPECT_EQ(eval_string(fmt::format("(() => {{ try {{ return new TextDecoder({}).encoding; }} catch (e) {{ return e.name; }} }})()",
                                          row.label)),
                  row.encoding)
            << row.label;
    }
    // The table itself: every label of an encoding leads to it.
    EXPECT_EQ(detail::encoding_for_label("CSeucPkdFmtJapanese"), "euc-jp");
    EXPECT_EQ(detail::encoding_for_label("iso_8859-15"), "iso-8859-15");
    // A string that matches no label gives an empty result, even at 40 characters, far longer than
    // the labels above.
    EXPECT_FALSE(detail::encoding_for_label(std::string(40, 'a')));
}

}  // namespace
}  // namespace vesk::testing
