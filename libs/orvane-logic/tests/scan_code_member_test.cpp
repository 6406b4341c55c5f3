// ov.scanCode from scripts of a running app against a fake desktop portal.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "../../orvane-platform/tests/fake_file_portal.h"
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

}  // namespace
}  // namespace orvane::logic::device
