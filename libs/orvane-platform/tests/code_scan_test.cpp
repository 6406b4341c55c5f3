// Codes written by the reader library's own writer into PNG files, read back
// by the scanner; the dialog against a fake portal.
#define ZX_USE_UTF8 1
#include <BitMatrix.h>
#include <MultiFormatWriter.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/platform/testing/fake_file_portal.h"
#include "orvane/platform/file_dialog.h"
#include "orvane/platform/code_scan.h"
#include "orvane/platform/image_codec.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using ZXing::BarcodeFormat;

// A code to draw; `width` and `height` are the size asked of the writer.
struct Placed {
    BarcodeFormat format;
    std::string text;
    int width, height;
};

// A white image with the codes side by side, 40 pixels apart.
RgbaImage canvas_with(const std::vector<Placed>& codes) {
    // Encodes everything first, because the canvas is sized from the matrices the writer returns.
    // Matrices 200 and 300 wide give 40 + 240 + 340 = 620 pixels across; the height is that of the
    // tallest plus 40 above and below. With no codes the result is a plain 40 × 80 image.
    std::vector<ZXing::BitMatrix> matrices;
    int width = 40, height = 80;
    for (const auto& code : codes) {
        matrices.push_back(ZXing::MultiFormatWriter(code.format).setMargin(10).encode(code.text, code.width, code.height));
        width += matrices.back().width() + 40;
        height = std::max(height, matrices.back().height() + 80);
    }
    RgbaImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
    // Filling with 255 makes every pixel white and opaque at once, so the loop below only has to
    // blacken three colour bytes and can leave alpha alone.
    image.pixels.assign(std::size_t(width) * height * 4, 255);
    int left = 40;
    for (const auto& matrix : matrices) {
        for (int y = 0; y < matrix.height(); ++y)
            for (int x = 0; x < matrix.width(); ++x)
                if (matrix.get(x, y)) {
                    auto* p = image.pixels.data() + (std::size_t(y + 40) * width + left + x) * 4;
                    p[0] = p[1] = p[2] = 0;
                }
        // The same step as in the width sum above; the two must agree or the last code would run
        // past its row.
        left += matrix.width() + 40;
    }
    return image;
}

class CodeScan : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("code-scan-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path png(const std::string& name, const std::vector<Placed>& codes) {
        const auto bytes = encode_png_rgba(canvas_with(codes));
        // ASSERT cannot be used in a function that returns a value. A failed encoding is recorded
        // here and an empty file written, so the scan that follows fails as well.
        EXPECT_TRUE(bytes);
        return write(name, bytes ? std::string(bytes->begin(), bytes->end()) : std::string());
    }
    fs::path write(const std::string& name, const std::string& bytes) {
        // Binary mode and a sized string keep NUL bytes and line ends as they are. An existing
        // file of that name is replaced, which lets the loop over the kinds reuse "kind.png".
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    }
    fs::path dir;
};

TEST_F(CodeScan, EachKindIsNamedAndRequestsChooseAmongTheCodes) {
    // Two codes in one picture, so each request has to pass over the code it did not ask for.
    const auto both = png("both.png", {{BarcodeFormat::QRCode, "hello qr", 200, 200},
                                       {BarcodeFormat::EAN13, "4006381333931", 300, 120}});
    auto code = scan_image_file(both, std::vector{ScanKind::BarCode});
    ASSERT_TRUE(code) << code.error().text;
    EXPECT_EQ(*code, (ScannedCode{"4006381333931", "EAN_13"}));
    code = scan_image_file(both, std::vector{ScanKind::QrCode});
    ASSERT_TRUE(code) << code.error().text;
    EXPECT_EQ(*code, (ScannedCode{"hello qr", "QR_CODE"}));
    // An empty list accepts any kind. Either code may come back, so only success is checked.
    EXPECT_TRUE(scan_image_file(both, {}));

    // The last row shows that a format without a name of its own still returns its text, marked
    // "UNKNOWN". The UPC-A row keeps its twelve digits and is not reported as an EAN-13.
    const std::vector<std::tuple<Placed, ScannedCode>> kinds = {
        {{BarcodeFormat::DataMatrix, "dm text", 120, 120}, {"dm text", "DATA_MATRIX"}},
        {{BarcodeFormat::PDF417, "pdf text", 400, 150}, {"pdf text", "PDF_417"}},
        {{BarcodeFormat::Code128, "CODE-128", 300, 100}, {"CODE-128", "CODE_128"}},
        {{BarcodeFormat::Code39, "CODE39", 300, 100}, {"CODE39", "CODE_39"}},
        {{BarcodeFormat::Code93, "CODE93", 300, 100}, {"CODE93", "CODE_93"}},
        {{BarcodeFormat::EAN8, "96385074", 200, 100}, {"96385074", "EAN_8"}},
        {{BarcodeFormat::ITF, "12345678", 300, 100}, {"12345678", "ITF"}},
        {{BarcodeFormat::UPCA, "036000291452", 300, 100}, {"036000291452", "UPC_A"}},
        {{BarcodeFormat::UPCE, "01234565", 200, 100}, {"01234565", "UPC_E"}},
        {{BarcodeFormat::Aztec, "aztec text", 150, 150}, {"aztec text", "UNKNOWN"}},
    };
    for (const auto& [placed, expected] : kinds) {
        const auto file = png("kind.png", {placed});
        const auto scanned = scan_image_file(file, {});
        ASSERT_TRUE(scanned) << expected.format << ": " << scanned.error().text;
        EXPECT_EQ(*scanned, expected);
    }
    const auto qr = png("qr.png", {{BarcodeFormat::QRCode, "only qr", 200, 200}});
    // A code was read but not of the kind asked for, which is a different error from finding no
    // code at all.
    EXPECT_EQ(scan_image_file(qr, std::vector{ScanKind::Pdf417}).error(),
              (CodeScanError{CodeScanError::Kind::NoMatch, "No code matching requested scan types found in image"}));
}

TEST_F(CodeScan, GroupSeparatorsQuotesAndLineFeedsStayValidJson) {
    // The literal is split after \x1D because a hex escape takes every hex digit that follows, and
    // "10A" would become part of it.
    const std::string gs1 = "0104012345678901\x1D" "10A\"B\\C\nD";
    const auto file = png("gs1.png", {{BarcodeFormat::QRCode, gs1, 200, 200}});
    const auto code = scan_image_file(file, {});
    ASSERT_TRUE(code) << code.error().text;
    EXPECT_EQ(code->text, gs1);
    // With exceptions off, bad input gives a discarded value. A raw group separator or line feed
    // inside a JSON string is invalid, so this parse fails unless both are escaped.
    const auto json = nlohmann::json::parse(scanned_code_json(*code), nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << scanned_code_json(*code);
    EXPECT_EQ(json["scanResult"], gs1);
    EXPECT_EQ(json["scanType"], "QR_CODE");
}

TEST_F(CodeScan, UnreadableAndCodelessImagesFail) {
    // An IHDR claiming 100000 × 100000 pixels: refused from its header.
    std::string huge = "\x89PNG\r\n\x1A\n";
    // The length is passed because the text starts with NUL bytes and would otherwise be empty.
    huge += std::string("\0\0\0\x0D", 4);
    std::string ihdr = "IHDR";
    for (std::uint32_t v : {100000u, 100000u})
        for (int i = 3; i >= 0; --i) ihdr += static_cast<char>(v >> (8 * i));
    ihdr += std::string("\x08\x06\0\0\0", 5);
    std::uint32_t crc = 0xFFFFFFFF;
    // Reads the bytes as unsigned: a signed char such as 0x86 would be sign-extended and spoil the
    // upper bits of the checksum.
    for (unsigned char byte : ihdr) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFF;
    huge += ihdr;
    for (int i = 3; i >= 0; --i) huge += static_cast<char>(crc >> (8 * i));
    // Sixteen bytes: the length, the type, four bytes of data and a zero checksum. The decoder has
    // to reach this chunk to report the size.
    huge += std::string("\0\0\0\x04IDAT\x01\x02\x03\x04\0\0\0\0", 16);

    // A valid PNG signature with no chunks behind it.
    const auto damaged = write("damaged.png", "\x89PNG\r\n\x1A\nnot really");
    // A good image without codes, so decoding succeeds and the failure comes from the search.
    const auto blank = png("blank.png", {});
    const auto big = write("huge.png", huge);
    using Kind = CodeScanError::Kind;
    const std::tuple<fs::path, Kind, std::string> failures[] = {
        {damaged, Kind::Unreadable, "Failed to scan image: ImageError: couldn't read " + damaged.string() + ": "},
        {dir / "missing.png", Kind::Unreadable,
         "Failed to scan image: ImageError: couldn't read " + (dir / "missing.png").string() + ": "},
        {blank, Kind::NoCode, "Failed to scan image: NotFound"},
        {big, Kind::Unreadable,
         "Failed to scan image: ImageError: couldn't read " + big.string() +
             ": image of 100000x100000 pixels exceeds 512 MiB"},
    };
    for (const auto& [file, kind, text] : failures) {
        const auto scanned = scan_image_file(file, {});
        ASSERT_FALSE(scanned) << file;
        EXPECT_EQ(scanned.error().kind, kind) << file;
        EXPECT_TRUE(scanned.error().text.starts_with(text)) << scanned.error().text;
    }
    // The codec under the scanner tells a refused size from an undecodable file.
    const auto bytes = [](const std::string& text) {
        // The span only views the string, which has to stay alive while it is used.
        return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    EXPECT_EQ(decode_image_rgba(bytes(huge)).error(),
              (ImageCodecError{ImageCodecError::Kind::TooLarge, "image of 100000x100000 pixels exceeds 512 MiB"}));
    EXPECT_EQ(decode_image_rgba({}).error(), (ImageCodecError{ImageCodecError::Kind::Decode, "the file is empty"}));
    // A 2 × 2 image needs 16 bytes of pixels and is given none.
    EXPECT_EQ(encode_png_rgba({2, 2, {}}).error().kind, ImageCodecError::Kind::Encode);
}

TEST_F(CodeScan, TheDialogChoosesTheFileCancelIsNoFileAndAMissingPortalIsAnError) {
    const auto qr = png("picked.png", {{BarcodeFormat::QRCode, "picked", 200, 200}});
    {
        // The first argument is the portal's response code: 0 for a choice, 1 below for a cancel.
        // Each fake lives in its own block, so it is gone before the next part of the test starts.
        testing::FakePortal portal(0, {"file://" + qr.string()});
        ASSERT_TRUE(portal.ready());
        const auto scanned = scan_code_from_image({});
        ASSERT_TRUE(scanned) << scanned.error().text;
        // Two layers: the outer result tells whether the dialog and scan worked, the inner one
        // whether a file was chosen.
        ASSERT_TRUE(*scanned);
        EXPECT_EQ(**scanned, (ScannedCode{"picked", "QR_CODE"}));
        EXPECT_NE(portal.options().find("('Images', [(uint32 0, '*.png'), (0, '*.jpg')"), std::string::npos)
            << portal.options();
    }
    {
        testing::FakePortal portal(1, {});
        ASSERT_TRUE(portal.ready());
        const auto scanned = scan_code_from_image({});
        ASSERT_TRUE(scanned);
        EXPECT_FALSE(*scanned);
    }
    // No portal to ask and no stand-in chooser on PATH: the dialog's own
    // failure, not a cancel.
    const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied now, because the pointer from getenv may no longer be valid after the setenv calls.
    // Afterwards `before` only tells whether the variable was set at all.
    const std::string saved = before ? before : "";
    const char* path_before = std::getenv("PATH");
    const std::string saved_path = path_before ? path_before : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    ::setenv("PATH", "/nonexistent/ostrel-bin", 1);
    const auto scanned = scan_code_from_image({});
    // The environment is restored before the checks, since a failing ASSERT leaves the function
    // and later tests would run without a bus or a usable PATH.
    if (before) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("PATH", saved_path.c_str(), 1);
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error().text, kNoFileChooser);
}

}  // namespace
}  // namespace orvane::platform
