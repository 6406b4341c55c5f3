// TV and ADB failures as script errors.
#include "ostrel/tv/bridge/errors.h"

#include <gtest/gtest.h>

#include "orvane/app_context/state_dir.h"
#include "orvane/app_context/context_owner.h"
#include "vesk/value.h"

namespace ostrel::tv::bridge {
namespace {

void expect_script_error(const vesk::Error& e, const std::string& message) {
    EXPECT_EQ(e.kind, vesk::ErrorKind::Host);
    EXPECT_EQ(e.name, "Error");
    EXPECT_EQ(e.code, "E_ERROR");
    EXPECT_EQ(e.message, message);
    EXPECT_FALSE(e.data.has_value());
}

TEST(TvErrorsTest, EveryTvErrorKindHasItsCode) {
    const std::pair<TvErrorKind, const char*> table[] = {
        {TvErrorKind::Unreachable, "E_TV_UNREACHABLE"},   {TvErrorKind::Timeout, "E_TV_TIMEOUT"},
        {TvErrorKind::NoNetwork, "E_TV_NO_NETWORK"},      {TvErrorKind::NotPaired, "E_TV_UNAUTHORIZED"},
        {TvErrorKind::WrongCode, "E_TV_WRONG_CODE"},      {TvErrorKind::Rejected, "E_TV_REJECTED"},
        {TvErrorKind::InstallFailed, "E_TV_INSTALL_FAILED"}, {TvErrorKind::NotFound, "E_TV_NOT_FOUND"},
        {TvErrorKind::UninstallFailed, "E_TV_UNINSTALL_FAILED"}, {TvErrorKind::SystemApp, "E_TV_SYSTEM_APP"},
        {TvErrorKind::InvalidArg, "E_TV_INVALID_ARG"},    {TvErrorKind::InvalidApk, "E_TV_INVALID_APK"},
        {TvErrorKind::Unsupported, "E_TV_UNSUPPORTED"},   {TvErrorKind::Store, "E_TV_STORE"},
        {TvErrorKind::Protocol, "E_TV_PROTOCOL"},         {TvErrorKind::Crypto, "E_TV_CRYPTO"},
        {TvErrorKind::Io, "E_TV_IO"},                     {TvErrorKind::Cancelled, "E_TV_CANCELLED"},
    };
    for (const auto& [kind, code] : table) {
        SCOPED_TRACE(code);
        TvError error(kind, "detail text");
        error.source = std::make_shared<TvErrorCause>(TvErrorCause{"hidden cause", false, std::nullopt});
        expect_script_error(tv_error_to_api(error), std::string(code) + ": detail text");
    }
    expect_script_error(tv_error_to_api(TvError(TvErrorKind::Io, "")), "E_TV_IO: ");
}

TEST(TvErrorsTest, EveryAdbErrorKindHasItsCode) {
    using adb::AdbErrorKind;
    const std::pair<AdbErrorKind, const char*> table[] = {
        {AdbErrorKind::Unreachable, "E_TV_UNREACHABLE"}, {AdbErrorKind::Timeout, "E_TV_TIMEOUT"},
        {AdbErrorKind::NoNetwork, "E_TV_NO_NETWORK"},    {AdbErrorKind::Unauthorized, "E_TV_UNAUTHORIZED"},
        {AdbErrorKind::Disconnected, "E_TV_DISCONNECTED"}, {AdbErrorKind::Rejected, "E_TV_REJECTED"},
        {AdbErrorKind::InstallFailed, "E_TV_INSTALL_FAILED"}, {AdbErrorKind::NotFound, "E_TV_NOT_FOUND"},
        {AdbErrorKind::SystemApp, "E_TV_SYSTEM_APP"},    {AdbErrorKind::InvalidArg, "E_TV_INVALID_ARG"},
        {AdbErrorKind::Protocol, "E_TV_PROTOCOL"},       {AdbErrorKind::Key, "E_TV_KEY"},
        {AdbErrorKind::Io, "E_TV_IO"},                   {AdbErrorKind::Cancelled, "E_TV_CANCELLED"},
    };
    for (const auto& [kind, code] : table) {
        SCOPED_TRACE(code);
        expect_script_error(adb_error_to_api(adb::AdbError(kind, "what happened", "hidden source")),
                            std::string(code) + ": what happened");
    }
}

TEST(TvErrorsTest, LiteralCodesAndTheCodeTextRule) {
    expect_script_error(tv_api_error(kCodeUnsupported, "screenshot is not available on this device"),
                        "E_TV_UNSUPPORTED: screenshot is not available on this device");
    expect_script_error(tv_api_error_from(kCodeIo, std::make_error_code(std::errc::permission_denied)),
                        "E_TV_IO: Permission denied");
    EXPECT_EQ(tv_code_text("WrongCode"), "E_TV_WRONG_CODE");
    EXPECT_EQ(tv_code_text("Io"), "E_TV_IO");
    EXPECT_EQ(tv_code_text("Kind2x"), "E_TV_KIND2X");
}

TEST(TvErrorsTest, StateFilesLiveInTheStateFolder) {
    orvane::app_context::AppContext context;
    auto none = tv_state_file("adbkey");
    ASSERT_FALSE(none);
    expect_script_error(none.error(), "E_TV_IO: app data directory is not initialized");
    orvane::app_context::install_app_data_dir("/data");
    EXPECT_EQ(tv_state_file("airkan.json").value(), std::filesystem::path("/data/app_state/airkan.json"));
}

}  // namespace
}  // namespace ostrel::tv::bridge
