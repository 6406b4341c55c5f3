// ov.scanCode from scripts of a running app against a fake desktop portal.
#define ZX_USE_UTF8 1
#include <BitMatrix.h>
#include <MultiFormatWriter.h>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include "orvane/platform/testing/fake_file_portal.h"
#include "app_script_fixture.h"
#include "orvane/platform/image_codec.h"

namespace orvane::logic::device {
namespace {

class ScanCodeMember : public testing::AppScriptTest {
protected:
    ScanCodeMember() : AppScriptTest("app.scan") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        if (HasFatalFailure()) return;
        start_script();
    }
};

TEST_F(ScanCodeMember, OptionsAreCheckedBeforeAnyDialog) {
    const std::pair<std::string, std::string> cases[] = {
        {"ov.scanCode(null)", "err:TypeError:E_TYPE:"},
        {"ov.scanCode({onlyFromCamera: 'yes'})", "err:TypeError:E_INVALID_ARG:Failed to convert field 'only_from_camera': "},
        {"ov.scanCode({scanType: 'qrCode'})", "err:TypeError:E_INVALID_ARG:Failed to convert field 'scan_type': "},
        {"ov.scanCode({scanType: ['qrCode', 'QR']})", "err:Error:1002:invalid scanType token"},
        {"ov.scanCode({scanType: [' qrCode']})", "err:Error:1002:invalid scanType token"},
    };
    for (const auto& [call, expected] : cases) {
        const auto out = settle(call);
        EXPECT_TRUE(out.starts_with(expected)) << call << ": " << out;
    }
}

TEST_F(ScanCodeMember, CancelIsAStatusAndAnImageWithoutCodesIsAnError) {
    {
        platform::testing::FakePortal portal(1, {});
        ASSERT_TRUE(portal.ready());
        EXPECT_EQ(settle("ov.scanCode({onlyFromCamera: false}).then(r => JSON.stringify(r))"),
                  "ok:{\"status\":\"canceled\"}");
        EXPECT_NE(portal.options().find("'*.tif'"), std::string::npos) << portal.options();
    }
    const auto blank = dir_.path() / "blank.png";
    const auto png = platform::encode_png_rgba({4, 4, std::vector<std::uint8_t>(64, 255)});
    ASSERT_TRUE(png);
    std::ofstream(blank, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                 static_cast<std::streamsize>(png->size()));
    platform::testing::FakePortal portal(0, {"file://" + blank.string()});
    ASSERT_TRUE(portal.ready());
    EXPECT_EQ(settle("ov.scanCode()"), "err:Error:1005:Failed to scan image: NotFound: no code found in the image");
}

// A white PNG holding one code of `format`.
std::string code_png(ZXing::BarcodeFormat format, const std::string& text) {
    const auto matrix = ZXing::MultiFormatWriter(format).setMargin(10).encode(text, 240, 240);
    platform::RgbaImage image{std::uint32_t(matrix.width() + 80), std::uint32_t(matrix.height() + 80), {}};
    image.pixels.assign(std::size_t(image.width) * image.height * 4, 255);
    for (int y = 0; y < matrix.height(); ++y)
        for (int x = 0; x < matrix.width(); ++x)
            if (matrix.get(x, y)) {
                auto* p = image.pixels.data() + (std::size_t(y + 40) * image.width + std::size_t(x + 40)) * 4;
                p[0] = p[1] = p[2] = 0;
            }
    const auto png = platform::encode_png_rgba(image);
    return png ? std::string(png->begin(), png->end()) : std::string();
}

TEST_F(ScanCodeMember, AFoundCodeComesBackExactlyAndAnotherKindIsNoMatch) {
    const std::string text = "say \"hi\" \\ to\nline\x1D" "01";
    const auto qr = dir_.path() / "qr.png";
    std::ofstream(qr, std::ios::binary) << code_png(ZXing::BarcodeFormat::QRCode, text);
    {
        platform::testing::FakePortal portal(0, {"file://" + qr.string()});
        ASSERT_TRUE(portal.ready());
        ASSERT_TRUE(context_.eval("globalThis.found = undefined; ov.scanCode({scanType: ['qrCode', 'barCode', 'qrCode']})"
                                  ".then((r) => { globalThis.found = r; }); 0"));
        ASSERT_TRUE(runtime_->run_until([&] { return !context_.eval("found === undefined")->as_bool().value_or(true); },
                                        ostrel::testing::kWaitLimit));
        EXPECT_EQ(context_.eval("Object.keys(found).join()")->to_string().value_or("?"), "status,scanResult,scanType");
        EXPECT_EQ(context_.eval("found.scanResult")->to_string().value_or("?"), text);
        EXPECT_EQ(context_.eval("found.scanType")->to_string().value_or("?"), "QR_CODE");
    }
    platform::testing::FakePortal portal(0, {"file://" + qr.string()});
    ASSERT_TRUE(portal.ready());
    EXPECT_EQ(settle("ov.scanCode({scanType: ['pdf417']})"),
              "err:Error:1005:No code matching requested scan types found in image");
}

}  // namespace
}  // namespace orvane::logic::device
