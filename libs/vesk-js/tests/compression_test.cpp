/*
 * Checks a streaming compression codec twice over: first straight from C++, then from script
 * through CompressionStream and DecompressionStream. In the C++ half a codec is created for one
 * format and one direction, fed with write calls, closed with finish, and hands its output to a
 * sink callback piece by piece. The helper run wraps that order and gives back either the joined
 * bytes or the first error, so most tests compare its result with known bytes or an expected error
 * code. The script half does the same with a helper that reads and writes a stream at the same
 * time. Both halves share a generator for a tiny gzip input that unpacks to gigabytes, which shows
 * that the output limit ends the work early.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <zlib.h>

#include "compression_codec.h"
#include "support.h"
#include "vesk/limits.h"

namespace vesk::testing {
namespace {

using detail::CodecError;
using detail::CompressionCodec;
using detail::CompressionFormat;
using Bytes = std::vector<std::uint8_t>;

// The order matters: the tests walk this array by index next to kNames, and the tables of sample
// data further down use the same positions. A format added here needs an entry in each of them,
// and the loops that run to 4 need the new count.
constexpr CompressionFormat kFormats[] = {CompressionFormat::Gzip, CompressionFormat::Deflate,
                                          CompressionFormat::DeflateRaw, CompressionFormat::Zstd};
constexpr const char* kNames[] = {"gzip", "deflate", "deflate-raw", "zstd"};

// Two digits make one byte: "1f8b" gives 0x1f, 0x8b. Testing i + 1 < size rather than i < size - 1
// keeps the unsigned arithmetic from wrapping on an empty string, and drops a lone last digit.
// Text that is not hex makes std::stoi throw.
Bytes from_hex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Runs `input` through a new codec in chunks of `chunk` bytes; the output,
// or the first error.
std::expected<Bytes, CodecError> run(CompressionFormat format, bool decompress, const Bytes& input,
                                     std::size_t chunk, std::size_t limit = kDecompressedOutputLimit) {
    // The limit caps the output of this one codec. Creation can fail too, and such an error comes
    // back just like one from write or finish.
    auto codec = CompressionCodec::create(format, decompress, limit);
    if (!codec) return std::unexpected(codec.error());
    Bytes out;
    // The sink copies each piece into out, so nothing here depends on the memory behind the span
    // after the call returns. It also checks on the way that no piece is larger than kPieceBytes,
    // which makes each test that uses run check it as well.
    const CompressionCodec::Sink sink = [&](std::span<const std::uint8_t> piece) {
        EXPECT_LE(piece.size(), CompressionCodec::kPieceBytes);
        out.insert(out.end(), piece.begin(), piece.end());
    };
    // The chunk must not be zero, or the loop would not advance. The last part is shortened to
    // what is left: 1000 bytes in chunks of 7 make 142 full parts and one of 6. An empty input
    // makes no write call at all, so its result comes from finish alone.
    for (std::size_t at = 0; at < input.size(); at += chunk) {
        auto part = std::span(input).subspan(at, std::min(chunk, input.size() - at));
        if (auto r = (*codec)->write(part, sink); !r) return std::unexpected(r.error());
    }
    // Finish can still send output to the sink, so out is complete only after it. It is also where
    // an input that stops too soon can be told from one that merely has more to come.
    if (auto r = (*codec)->finish(sink); !r) return std::unexpected(r.error());
    return out;
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated.
Bytes sample(std::size_t size) {
    // Text-like and random runs, so both matches and literals occur.
    Bytes out;
    std::mt19937 random(7);
    while (out.size() < size) {
        // Each turn adds either 45 bytes of text or 64 random bytes, so the loop may overshoot the
        // size asked for; the resize afterwards cuts the surplus.
        if (random() % 2) {
            for (char c : std::string_view("the quick brown fox jumps over the lazy dog; ")) out.push_back(c);
        } else {
            for (int i = 0; i < 64; ++i) out.push_back(static_cast<std::uint8_t>(random()));
        }
    }
    out.resize(size);
    return out;
}

TEST(CompressionCodecTest, RoundTripsInEveryChunking) {
    // The sizes cover no data, a single byte, and inputs shorter and longer than a 65536-byte
    // chunk. 128 KiB splits into exactly two such chunks, while 300 KiB gives four and a rest of
    // 45056 bytes. The largest chunk, 1 << 30, exceeds them all and so sends everything in one
    // write.
    const Bytes inputs[] = {{}, {'x'}, sample(1000), sample(128 * 1024), sample(300 * 1024)};
    for (std::size_t f = 0; f < 4; ++f) {
        for (const auto& input : inputs) {
            // One-byte chunks only where they stay quick.
            for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{65536}, std::size_t{1} << 30}) {
                if (chunk == 1 && input.size() > 1000) continue;
                auto packed = run(kFormats[f], false, input, chunk);
                ASSERT_TRUE(packed) << kNames[f];
                for (std::size_t back : {std::size_t{1}, std::size_t{13}, std::size_t{1} << 30}) {
                    // The bound is on the packed size, because that is what gets cut into chunks
                    // here. The chunking for unpacking is independent of the one used for packing,
                    // so the two are tried in combination.
                    if (back == 1 && packed->size() > 5000) continue;
                    auto unpacked = run(kFormats[f], true, *packed, back);
                    ASSERT_TRUE(unpacked) << kNames[f] << " size " << input.size() << " chunk " << back << ": "
                                          << detail::describe(unpacked.error());
                    EXPECT_TRUE(*unpacked == input) << kNames[f] << " size " << input.size();
                }
            }
        }
    }
}

// A round trip alone would also pass if both directions shared the same mistake, so here the
// decoder must read bytes that this codec did not write.
TEST(CompressionCodecTest, FormatsAreTheStandardOnes) {
    // Made by other tools: gzip and zlib framing, raw deflate and a zstd frame.
    const std::string_view made[] = {
        "1f8b0800000000000203f348cdc9c9d75148cecf2d284a2d2ececccf5304003436805913000000",
        "789cf348cdc9c9d75148cecf2d284a2d2ececccf53040045c70714",
        "f348cdc9c9d75148cecf2d284a2d2ececccf530400",
        "28b52ffd045899000048656c6c6f2c20636f6d7072657373696f6e21b9696e7c",
    };
    const Bytes text = {'H', 'e', 'l', 'l', 'o', ',', ' ', 'c', 'o', 'm', 'p', 'r',
                        'e', 's', 's', 'i', 'o', 'n', '!'};
    // What our compressor writes starts as the format says.
    const std::string_view heads[] = {"1f8b08", "789c", "", "28b52ffd"};
    for (std::size_t f = 0; f < 4; ++f) {
        // Chunks of 3 bytes split even the four-byte zstd magic number over two writes, so the
        // decoder has to keep a partly read header between calls.
        auto decoded = run(kFormats[f], true, from_hex(made[f]), 3);
        ASSERT_TRUE(decoded) << kNames[f];
        EXPECT_TRUE(*decoded == text) << kNames[f];
        auto packed = run(kFormats[f], false, text, 64);
        ASSERT_TRUE(packed);
        const Bytes head = from_hex(heads[f]);
        // This form of std::equal reads as many bytes from packed as head has, so the packed data
        // must be at least as long as the head.
        EXPECT_TRUE(std::equal(head.begin(), head.end(), packed->begin())) << kNames[f];
    }
    // Each decoder refuses the other framings.
    for (std::size_t f : {0, 1, 3}) {
        for (std::size_t other = 0; other < 4; ++other) {
            // The outer loop leaves out index 2, raw deflate, as a decoder: it has neither a
            // header nor a check value by which to recognise foreign data. Its data still serves
            // as input to the other three.
            if (other == f) continue;
            EXPECT_FALSE(run(kFormats[f], true, from_hex(made[other]), 64)) << kNames[f] << " " << kNames[other];
        }
    }
    for (std::size_t f = 0; f < 4; ++f) EXPECT_EQ(detail::compression_format(kNames[f]), kFormats[f]);
    // Names match exactly: other case, a trailing space or an unknown name gives no format.
    for (auto bad : {"GZIP", "br", "", "deflate "}) EXPECT_FALSE(detail::compression_format(bad)) << bad;
}

// Each kind of damage has its own error code, and that code must be the same whether the input
// comes byte by byte or in a single write.
TEST(CompressionCodecTest, DamagedInputFails) {
    const Bytes text = sample(5000);
    for (std::size_t f = 0; f < 4; ++f) {
        auto packed = run(kFormats[f], false, text, 5000);
        ASSERT_TRUE(packed);
        struct Case {
            const char* what;
            Bytes input;
            CodecError expected;
        };
        Bytes flipped = *packed;
        // XOR with a value other than zero is sure to change the byte. A gzip member ends in four
        // bytes of CRC-32 and then four of length, so the second byte from the end lies in the
        // length; zlib data ends in a four-byte Adler-32.
        flipped[flipped.size() - 2] ^= 0x55;  // in the check value (gzip: the length)
        Bytes junk = *packed;
        // A zero byte cannot begin a zstd frame, so zstd can refuse it at once instead of waiting
        // for the rest of a header.
        junk.push_back(0);
        Bytes cut_last = *packed;
        cut_last.pop_back();
        std::vector<Case> cases = {
            {"empty", {}, CodecError::Truncated},
            {"cut after one byte", Bytes(packed->begin(), packed->begin() + 1), CodecError::Truncated},
            {"cut in half", Bytes(packed->begin(), packed->begin() + packed->size() / 2), CodecError::Truncated},
            // More zstd frames may follow one: junk is a bad frame there.
            {"junk after the end", junk,
             kFormats[f] == CompressionFormat::Zstd ? CodecError::Corrupt : CodecError::TrailingData},
        };
        // Raw deflate has no check value: its last byte is still needed, but a
        // flipped byte may decode to other text.
        if (kFormats[f] != CompressionFormat::DeflateRaw) {
            cases.push_back({"last byte cut", cut_last, CodecError::Truncated});
            cases.push_back({"byte flipped", flipped, CodecError::Corrupt});
        }
        // This holds for raw deflate as well, although it has no header: the low bits of 0xff give
        // a final block of type 3, which the format reserves. The other formats fail on their
        // first header bytes.
        cases.push_back({"not compressed", Bytes(64, 0xff), CodecError::Corrupt});
        for (const auto& c : cases) {
            for (std::size_t chunk : {std::size_t{1}, std::size_t{1} << 20}) {
                auto out = run(kFormats[f], true, c.input, chunk);
                ASSERT_FALSE(out) << kNames[f] << ": " << c.what;
                EXPECT_EQ(out.error(), c.expected) << kNames[f] << ": " << c.what << " chunk " << chunk << ": "
                                                   << detail::describe(out.error());
            }
        }
    }
}

// A decoder must keep a window of earlier output for back references, and the frame header states
// its size. Without a cap, these nine bytes of input could ask for 2 GiB of memory before
// producing anything.
TEST(CompressionCodecTest, ZstdWindowIsCapped) {
    // A frame header asking for a 2 GiB window (exponent 21 + 10).
    auto out = run(CompressionFormat::Zstd, true, from_hex("28b52ffd00a8010000"), 64);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), CodecError::WindowTooLarge);
}

// A codec has two ways to end. After a failure, each later call repeats that same error; after a
// successful finish, later calls report Finished.
TEST(CompressionCodecTest, ErrorsStickAndFinishEnds) {
    auto codec = CompressionCodec::create(CompressionFormat::Gzip, true, kDecompressedOutputLimit);
    ASSERT_TRUE(codec);
    const CompressionCodec::Sink sink = [](std::span<const std::uint8_t>) {};
    const Bytes garbage(16, 0xff);
    EXPECT_EQ((*codec)->write(garbage, sink).error(), CodecError::Corrupt);
    EXPECT_EQ((*codec)->write(garbage, sink).error(), CodecError::Corrupt);
    EXPECT_EQ((*codec)->finish(sink).error(), CodecError::Corrupt);

    auto packer = CompressionCodec::create(CompressionFormat::Zstd, false, kDecompressedOutputLimit);
    ASSERT_TRUE(packer);
    // Finishing without a single write is allowed when compressing: no input is a valid input.
    EXPECT_TRUE((*packer)->finish(sink));
    EXPECT_EQ((*packer)->write(garbage, sink).error(), CodecError::Finished);
    EXPECT_EQ((*packer)->finish(sink).error(), CodecError::Finished);
}

// A gzip member of `mib` MiB of zeros made of byte-aligned repeats: the
// head, then `count` copies of `repeat`, then `tail` (end block and trailer).
struct GzipBomb {
    Bytes head, repeat, tail;
    // One less than the size in MiB, because head already holds the first MiB of zeros.
    std::size_t count;
};

// Builds the parts without compressing or storing the whole: zlib packs only three segments of 1
// MiB, and the trailer is computed for the full size. The argument must be at least 1, since count
// is mib - 1 in an unsigned type.
GzipBomb make_gzip_bomb(std::size_t mib) {
    const Bytes zeros(1 << 20, 0);
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // framing.
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // Packs one more MiB of zeros on the same stream, or with Z_FINISH adds no input and just
    // closes it. Zeros shrink so far that the 1 MiB buffer holds the result of a single deflate
    // call; the space left over is then cut off.
    auto segment = [&](int flush) {
        Bytes out(1 << 20);
        stream.next_in = const_cast<Bytef*>(zeros.data());
        stream.avail_in = flush == Z_FINISH ? 0 : static_cast<uInt>(zeros.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, flush);
        out.resize(out.size() - stream.avail_out);
        return out;
    };
    GzipBomb bomb;
    bomb.head = segment(Z_FULL_FLUSH);
    // A full flush ends on a byte boundary and resets the compressor's history, so this segment
    // refers to nothing before it and can be copied any number of times. The first segment cannot
    // serve for that, as it also carries the gzip header.
    bomb.repeat = segment(Z_FULL_FLUSH);
    EXPECT_EQ(segment(Z_FULL_FLUSH), bomb.repeat);  // the repeat is stable
    bomb.count = mib - 1;
    Bytes end = segment(Z_FINISH);  // end block, then a trailer for 3 MiB: replaced
    deflateEnd(&stream);
    // Drops the trailer zlib wrote, four bytes of CRC-32 and four of length, and keeps the end
    // block.
    end.resize(end.size() - 8);
    const uLong one = crc32(0, zeros.data(), static_cast<uInt>(zeros.size()));
    uLong crc = one;
    // crc32_combine derives the checksum of two joined runs from their two checksums and the
    // length of the second, so gigabytes of zeros need not be hashed. Starting from the first MiB,
    // a size of 4 takes three steps.
    for (std::size_t i = 1; i < mib; ++i) crc = crc32_combine(crc, one, static_cast<z_off_t>(zeros.size()));
    const std::uint64_t size = static_cast<std::uint64_t>(mib) << 20;
    for (int i = 0; i < 4; ++i) end.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    // Both trailer fields are little-endian, and gzip stores the length modulo 2^32. The four
    // bytes taken here do that: 10 GiB leaves 2 GiB, written as 00 00 00 80.
    for (int i = 0; i < 4; ++i) end.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    bomb.tail = std::move(end);
    return bomb;
}

TEST(CompressionCodecTest, BombsStopAtTheLimit) {
    // A small one decodes whole and checks out: the construction is a real gzip member.
    {
        const auto bomb = make_gzip_bomb(4);
        Bytes input = bomb.head;
        for (std::size_t i = 0; i < bomb.count; ++i) input.insert(input.end(), bomb.repeat.begin(), bomb.repeat.end());
        input.insert(input.end(), bomb.tail.begin(), bomb.tail.end());
        // Success here means that the computed checksum and length agree with the decoded data, so
        // a later failure of the large one is not due to a badly built trailer.
        auto out = run(CompressionFormat::Gzip, true, input, 4096);
        ASSERT_TRUE(out) << detail::describe(out.error());
        EXPECT_EQ(out->size(), 4u << 20);
    }
    // 10 GiB from about 10 MB of input, fed as it is made: stops at the limit.
    const auto bomb = make_gzip_bomb(10 * 1024);
    auto codec = CompressionCodec::create(CompressionFormat::Gzip, true, kDecompressedOutputLimit);
    ASSERT_TRUE(codec);
    std::size_t produced = 0;
    const CompressionCodec::Sink count = [&](std::span<const std::uint8_t> piece) { produced += piece.size(); };
    std::expected<void, CodecError> result = (*codec)->write(bomb.head, count);
    // Starts at 1 for the head, so fed counts the MiB segments handed over, including the one that
    // fails.
    std::size_t fed = 1;
    for (; result && fed <= bomb.count; ++fed) result = (*codec)->write(bomb.repeat, count);
    if (result) result = (*codec)->write(bomb.tail, count);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CodecError::OutputLimit);
    EXPECT_LE(produced, kDecompressedOutputLimit);
    // Together with the check above, this shows that output is delivered almost up to the limit:
    // less than one piece may be missing.
    EXPECT_GT(produced, kDecompressedOutputLimit - CompressionCodec::kPieceBytes);
    // For 10 GiB, count is 10239, so the codec must give up before the 1023rd segment.
    EXPECT_LT(fed, bomb.count / 10);  // stopped early, not at the end of the input
    EXPECT_EQ((*codec)->write(bomb.repeat, count).error(), CodecError::OutputLimit);

    // zstd: frames of 1 MiB of zeros, one after another.
    auto frame = run(CompressionFormat::Zstd, false, Bytes(1 << 20, 0), 1 << 20);
    ASSERT_TRUE(frame);
    auto unpacker = CompressionCodec::create(CompressionFormat::Zstd, true, kDecompressedOutputLimit);
    ASSERT_TRUE(unpacker);
    // The sink adds to this variable by reference, so the total of the gzip part must be cleared
    // first.
    produced = 0;
    std::expected<void, CodecError> unpacked;
    // Each frame is complete and stays far below the limit by itself. The error can come only if
    // the codec adds up the output over all frames instead of starting anew with each. A
    // default-made expected<void> holds success, which lets the loop begin.
    for (std::size_t i = 0; unpacked && i < 10 * 1024; ++i) unpacked = (*unpacker)->write(*frame, count);
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error(), CodecError::OutputLimit);
    EXPECT_LE(produced, kDecompressedOutputLimit);
    EXPECT_GT(produced, kDecompressedOutputLimit - CompressionCodec::kPieceBytes);

    // A lower limit given to the codec holds exactly.
    auto small = run(CompressionFormat::Zstd, true, *frame, 100, 1 << 20);
    EXPECT_TRUE(small) << detail::describe(small.error());
    auto over = run(CompressionFormat::Zstd, true, *frame, 100, (1 << 20) - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), CodecError::OutputLimit);
}

// Runs the streams from script; its helpers are put in place as globals before each test body.
class CompressionStreamTest : public RuntimeTest {
protected:
    // The pump helper starts reading before it writes and waits for both together. Stream writes
    // wait while the readable side is full, so writing everything first could hang. Promise.all
    // also passes on a failure from either side, which the tests of bad input rely on. Empty input
    // goes straight to close without a write.
    void SetUp() override {
        RuntimeTest::SetUp();
        enable({"compression", "timer"});
        // pump(stream, bytes, size): writes `bytes` in chunks of `size` while
        // reading the other side; the joined output.
        eval("globalThis.pump = async (stream, bytes, size) => {"
             "  const reading = (async () => { const parts = []; let n = 0;"
             "    for await (const c of stream.readable) { parts.push(c); n += c.length; }"
             "    const out = new Uint8Array(n); let at = 0; for (const p of parts) { out.set(p, at); at += p.length; } return out; })();"
             "  const writer = stream.writable.getWriter();"
             "  const writing = (async () => { for (let i = 0; i < bytes.length; i += size) await writer.write(bytes.subarray(i, i + size));"
             "    await writer.close(); })();"
             "  const [out] = await Promise.all([reading, writing]); return out; };"
             "globalThis.same = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);"
             "globalThis.fromHex = (h) => new Uint8Array(h.match(/../g).map((x) => parseInt(x, 16)));");
    }
};

// The input is 1650 bytes of repeated text and 1500 of noise. Each format scores one point per
// matching round trip, and three write sizes times three read sizes make 9. The second part passes
// a plain ArrayBuffer, a DataView and a subarray in turn; the two views start at offsets 4 and 10
// of a shared buffer, so the right text appears only if offset and length are respected.
TEST_F(CompressionStreamTest, RoundTripsForEveryFormatAndChunking) {
    // Every format, written and read in chunks of 1 byte up to all at once.
    EXPECT_EQ(run_async("const text = new TextEncoder().encode('stream me, '.repeat(150));"
                        "const noise = new Uint8Array(1500); let x = 7; for (let i = 0; i < noise.length; i++) { x = (x * 1103515245 + 12345) >>> 0; noise[i] = x >>> 24; }"
                        "const input = new Uint8Array(text.length + noise.length); input.set(text); input.set(noise, text.length);"
                        "const out = [];"
                        "for (const format of ['gzip', 'deflate', 'deflate-raw', 'zstd']) {"
                        "  let good = 0;"
                        "  for (const size of [1, 1000, input.length]) {"
                        "    const packed = await pump(new CompressionStream(format), input, size);"
                        "    for (const back of [1, 7, packed.length]) good += same(await pump(new DecompressionStream(format), packed, back), input);"
                        "  }"
                        "  out.push(format + ' ' + good); }"
                        "return out.join();"),
              "gzip 9,deflate 9,deflate-raw 9,zstd 9");
    // Data made by other tools, and the chunk types a BufferSource allows.
    EXPECT_EQ(run_async("const made = { gzip: '1f8b0800000000000203f348cdc9c9d75148cecf2d284a2d2ececccf5304003436805913000000',"
                        "  zstd: '28b52ffd045899000048656c6c6f2c20636f6d7072657373696f6e21b9696e7c' };"
                        "const out = [];"
                        "for (const [format, hex] of Object.entries(made)) {"
                        "  const bytes = fromHex(hex); const ds = new DecompressionStream(format); const w = ds.writable.getWriter();"
                        "  w.write(bytes.buffer.slice(0, 4)); w.write(new DataView(bytes.buffer, 4, 6)); w.write(bytes.subarray(10)); w.close();"
                        "  const chunks = []; for await (const c of ds.readable) chunks.push(c instanceof Uint8Array ? new TextDecoder().decode(c) : '?');"
                        "  out.push(chunks.join('')); }"
                        "return out.join('|');"),
              "Hello, compression!|Hello, compression!");
    EXPECT_EQ(eval_string("const cs = new CompressionStream('gzip');"
                          "[Object.prototype.toString.call(cs), cs.readable instanceof ReadableStream, cs.writable instanceof WritableStream,"
                          " Object.prototype.toString.call(new DecompressionStream('zstd'))].join()"),
              "[object CompressionStream],true,true,[object DecompressionStream]");
}

// Each script must end in a rejection, and the whole message is compared, so a change of wording
// has to be made here too.
TEST_F(CompressionStreamTest, BadInputErrorsTheStream) {
    struct Case {
        const char* name;
        const char* body;
        const char* expected;
    };
    // In the truncated case the cut falls inside the eight-byte gzip trailer, so all the data is
    // there and just the end is missing. The string case starts a read first and swallows the
    // failure of the write, so what it returns is the error as the readable side sees it.
    const Case cases[] = {
        {"truncated", "const p = await pump(new CompressionStream('gzip'), new Uint8Array(5000).fill(65), 5000);"
                      "return pump(new DecompressionStream('gzip'), p.subarray(0, p.length - 3), 1);",
         "rejected TypeError: DecompressionStream: the compressed data ended early"},
        {"empty", "return pump(new DecompressionStream('zstd'), new Uint8Array(0), 1);",
         "rejected TypeError: DecompressionStream: the compressed data ended early"},
        {"corrupt", "const p = await pump(new CompressionStream('deflate'), new Uint8Array(5000).fill(65), 5000);"
                    "p[p.length - 1] ^= 1; return pump(new DecompressionStream('deflate'), p, 100);",
         "rejected TypeError: DecompressionStream: the compressed data is corrupt"},
        {"not compressed", "return pump(new DecompressionStream('gzip'), new TextEncoder().encode('plain text'), 4);",
         "rejected TypeError: DecompressionStream: the compressed data is corrupt"},
        {"junk after the end", "const p = await pump(new CompressionStream('deflate-raw'), new Uint8Array(10), 10);"
                               "const q = new Uint8Array(p.length + 1); q.set(p); return pump(new DecompressionStream('deflate-raw'), q, 1);",
         "rejected TypeError: DecompressionStream: junk found after the end of the compressed data"},
        {"string chunk", "const ds = new DecompressionStream('gzip'); const w = ds.writable.getWriter();"
                         "const r = ds.readable.getReader().read(); await w.write('text').catch(() => {}); return r;",
         "rejected TypeError: DecompressionStream: chunks must be an ArrayBuffer or ArrayBufferView."},
        {"unknown format", "new CompressionStream('br')",
         "rejected TypeError: Failed to construct 'CompressionStream': Unsupported compression format: 'br'"},
        {"format case", "new DecompressionStream('GZIP')",
         "rejected TypeError: Failed to construct 'DecompressionStream': Unsupported compression format: 'GZIP'"},
        {"no format", "new DecompressionStream()",
         "rejected TypeError: Failed to construct 'DecompressionStream': 1 argument required, but only 0 present."},
        {"getter on another object", "return Object.getOwnPropertyDescriptor(CompressionStream.prototype, 'readable').get.call({})",
         "rejected TypeError: Illegal invocation"},
    };
    for (const auto& c : cases) EXPECT_EQ(run_async(c.body), c.expected) << c.name;
}

TEST_F(CompressionStreamTest, GzipBombStopsAtTheLimit) {
    // 10 GiB of zeros in about 10 MB of gzip, written as it is made.
    const auto bomb = make_gzip_bomb(10 * 1024);
    ASSERT_TRUE(context_.set_global("bombHead", context_.bytes(bomb.head)));
    ASSERT_TRUE(context_.set_global("bombRepeat", context_.bytes(bomb.repeat)));
    ASSERT_TRUE(context_.set_global("bombTail", context_.bytes(bomb.tail)));
    // Script numbers are doubles, which hold integers exactly up to 2^53, so neither this count
    // nor the limit is rounded.
    ASSERT_TRUE(context_.set_global("bombCount", context_.number(static_cast<double>(bomb.count))));
    ASSERT_TRUE(context_.set_global("limit", context_.number(static_cast<double>(kDecompressedOutputLimit))));
    // The reader must run before the first write is awaited, or the stream could fill up and
    // stall. Its outcome, good or bad, is turned into a string at once, so awaiting it at the end
    // cannot throw. The same message is expected twice, from the writer and from the reader, as
    // the failure has to reach both sides.
    EXPECT_EQ(run_async("const ds = new DecompressionStream('gzip'); const writer = ds.writable.getWriter();"
                        "let total = 0, writes = 0;"
                        "const reading = (async () => { for await (const c of ds.readable) total += c.length; })().then(() => 'read to the end', String);"
                        "let failure = 'no error';"
                        "try { await writer.write(bombHead);"
                        "  for (; writes < bombCount; writes++) await writer.write(bombRepeat);"
                        "  await writer.write(bombTail); await writer.close(); } catch (e) { failure = String(e); }"
                        "return [failure, await reading, total <= limit, writes < bombCount / 10].join('|');"),
              fmt::format("TypeError: DecompressionStream: the decompressed data is larger than the limit of {} bytes|"
                          "TypeError: DecompressionStream: the decompressed data is larger than the limit of {} bytes|true|true",
                          kDecompressedOutputLimit, kDecompressedOutputLimit));
}

}  // namespace
}  // namespace vesk::testing
