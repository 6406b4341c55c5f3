// Script API errors: business codes, their texts, the conversions of the
// host's errors and the value a script catches.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include <nlohmann/json.hpp>
#include <orvane/log/testing/log_capture.h>

#include "orvane/base/platform_error.h"
#include "orvane/logic/api_error.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/shell/shell_error.h"
#include "script_context_fixture.h"

namespace orvane::logic {
namespace {

using nlohmann::json;

// The cases call the conversion functions directly and compare code, message and data, while the
// captured log shows which conversions wrote a line. The last case goes one step further and turns
// the errors into script values, to see what a catch block would find.
class ApiErrorTest : public testing::ScriptContextTest {
protected:
    // Compares the whole message, the level and the target, so a line with the right text but
    // another level or target isn't counted.
    std::size_t unknown_code_lines(BizCode code) {
        std::size_t n = 0;
        for (const auto& record : logs_.records())
            if (record.message() == "Unknown business error code " + std::to_string(code) + "." &&
                record.level() == log::Level::Error && record.target() == "orvane_logic::i18n")
                ++n;
        return n;
    }

    // Collects over the whole case, so counts add up: a second build of the same unknown code
    // makes the count 2.
    log::testing::LogCapture logs_;
};

// The 41 codes with a default message.
TEST_F(ApiErrorTest, BusinessCodesWithTheirCodeTextsAndMessages) {
    // The code text can't be worked out from the thousands digit alone. 5002 is E_TIMEOUT among
    // E_NETWORK neighbours, 1002 and 1003 differ from the E_INTERNAL around them, and 12006 is
    // E_NETWORK although its message speaks of a denied permission.
    const std::tuple<BizCode, std::string_view, std::string_view> codes[] = {
        {1000, "E_INTERNAL", "Unknown error"},
        {1001, "E_INTERNAL", "Operation failed"},
        {1002, "E_INVALID_ARG", "Invalid parameter"},
        {1003, "E_NOT_FOUND", "Resource not found"},
        {1004, "E_INTERNAL", "Initialization failed"},
        {1005, "E_INTERNAL", "Internal error"},
        {2000, "E_ABORT", "User cancelled"},
        {2001, "E_ABORT", "User declined"},
        {3000, "E_PERMISSION_DENIED", "Permission denied"},
        {3001, "E_PERMISSION_DENIED", "Camera permission denied"},
        {3002, "E_PERMISSION_DENIED", "Location permission denied"},
        {3003, "E_PERMISSION_DENIED", "Microphone permission denied"},
        {3004, "E_PERMISSION_DENIED", "Photo library permission denied"},
        {3005, "E_PERMISSION_DENIED", "Storage permission denied"},
        {3006, "E_PERMISSION_DENIED", "Notification permission denied"},
        {3007, "E_PERMISSION_DENIED", "Bluetooth permission denied"},
        {3008, "E_PERMISSION_DENIED", "Clipboard permission denied"},
        {4000, "E_INVALID_STATE", "Service unavailable"},
        {4001, "E_INVALID_STATE", "Location services disabled"},
        {4002, "E_INVALID_STATE", "Bluetooth disabled"},
        {4003, "E_INVALID_STATE", "NFC disabled"},
        {4004, "E_INVALID_STATE", "Feature not enabled"},
        {5000, "E_NETWORK", "Network error"},
        {5001, "E_NETWORK", "Network unavailable"},
        {5002, "E_TIMEOUT", "Request timeout"},
        {5003, "E_NETWORK", "Server error"},
        {5004, "E_NETWORK", "Connection failed"},
        {6000, "E_NOT_SUPPORTED", "Feature not supported"},
        {6001, "E_NOT_SUPPORTED", "Device not supported"},
        {6002, "E_NOT_SUPPORTED", "System version too low"},
        {12000, "E_INVALID_STATE", "Not initialized (call startWifi first)"},
        {12001, "E_NETWORK", "System error (internal error)"},
        {12002, "E_NETWORK", "Password error (incorrect WiFi password)"},
        {12003, "E_TIMEOUT", "Connection timeout"},
        {12004, "E_NETWORK", "Duplicate connection request"},
        {12005, "E_NOT_SUPPORTED", "Requested WiFi capability is not supported on this platform"},
        {12006, "E_NETWORK", "Permission denied"},
        {12007, "E_NETWORK", "User did not respond"},
        {12008, "E_NETWORK", "User refused connection"},
        {12009, "E_INVALID_STATE", "WiFi is disabled (Please enable WiFi in system settings)"},
        {12010, "E_NOT_FOUND", "WiFi network not found"},
    };
    for (const auto& [code, text, message] : codes) {
        EXPECT_EQ(error_code_name(code), text) << code;
        EXPECT_EQ(biz_code_message(code), message) << code;
    }
    // None of the listed codes may reach the fallback text, which would log a line.
    EXPECT_EQ(logs_.count_containing("Unknown business error code"), 0u);

    // Changes the language for the lookups that follow, so it has to stand after the English
    // comparisons.
    ovapp::set_display_language_session_override("zh-CN");
    EXPECT_EQ(biz_code_message(12006), "权限被拒绝");
    EXPECT_EQ(biz_code_message(4003), "NFC未开启");
}

// Codes without a message keep the code text of their range.
TEST_F(ApiErrorTest, UnlistedCodesByRangeWithOneLogLinePerBuild) {
    // The rows sit at the edges: 1006 and 12011 are one past the last listed code of their group,
    // 2999 to 6999 end their ranges, 7000 and 11999 bound the gap before the 12000 group, and
    // 4294967295 is the largest 32-bit value. Past 12010 the text is E_INTERNAL, whatever the
    // listed neighbours have.
    const std::tuple<BizCode, std::string_view> codes[] = {
        {0, "E_INTERNAL"},        {1006, "E_INTERNAL"},      {2002, "E_ABORT"},
        {2999, "E_ABORT"},        {3999, "E_PERMISSION_DENIED"}, {4999, "E_INVALID_STATE"},
        {5999, "E_NETWORK"},      {6999, "E_NOT_SUPPORTED"}, {7000, "E_INTERNAL"},
        {11999, "E_INTERNAL"},    {12011, "E_INTERNAL"},     {4294967295u, "E_INTERNAL"},
    };
    for (const auto& [code, text] : codes) {
        const auto error = js_error_with_code(code, "x");
        EXPECT_EQ(error.code, text) << code;
        EXPECT_EQ(error.message, "Unknown business error code: " + std::to_string(code));
        // A build needs both a code text and a message for the unknown code, yet may log only
        // once. Each code appears in one row, so its count starts from zero.
        EXPECT_EQ(unknown_code_lines(code), 1u) << code;
    }
    // The fallback text has no translation and stays English under zh-CN.
    ovapp::set_display_language_session_override("zh-CN");
    EXPECT_EQ(biz_code_message(7000), "Unknown business error code: 7000");
}

TEST_F(ApiErrorTest, BusinessErrorCarriesTheTrimmedDetail) {
    // Only the ends are trimmed; the blank inside "bad width" stays.
    const auto error = js_error_with_code(1002, "  \t bad width \n");
    EXPECT_EQ(error.name, "Error");
    EXPECT_EQ(error.code, "E_INVALID_ARG");
    EXPECT_EQ(error.message, "Invalid parameter");
    EXPECT_EQ(error.data, (json{{"bizCode", 1002}, {"detail", "bad width"}}));
    // A detail that is blank after trimming leaves its key out altogether, so a script never finds
    // an empty detail here.
    for (const auto* blank : {"", "   ", "\n\t"}) EXPECT_EQ(js_error_invalid_arg(blank).data, (json{{"bizCode", 1002}}));
    EXPECT_EQ(js_error_internal("d").data, (json{{"bizCode", 1005}, {"detail", "d"}}));
    EXPECT_EQ(js_error_invalid_state("d").code, "E_INVALID_STATE");
    // Here the caller supplies code text and message itself; the number goes to bizCode, and
    // nullopt for the detail adds no key.
    EXPECT_EQ(build_js_error("E_X", "m", 7, std::nullopt).data, (json{{"bizCode", 7}}));

    ovapp::set_display_language_session_override("zh-CN");
    EXPECT_EQ(js_error_with_code(1002, "w").message, "参数无效");
}

TEST_F(ApiErrorTest, OvAppErrorsMapToBusinessCodes) {
    using E = ovapp::OvAppError;
    // Every error is built with the text "t", so one detail check fits all rows. Several kinds
    // share a code, and some pairings are easy to miss: a locked surface role counts as
    // unsupported (6000), an exhausted resource as an invalid parameter (1002).
    const std::tuple<E, BizCode> cases[] = {
        {E::web_view("t"), 1005},           {E::resource_not_found("t"), 1003},
        {E::invalid_json_file("t"), 1005},  {E::invalid_parameter("t"), 1002},
        {E::unsupported_operation("t"), 6000}, {E::surface_conflict("t"), 1005},
        {E::surface_role_locked("t"), 6000}, {E::io_error("t"), 1001},
        {E::runtime("t"), 1005},            {E::channel_error("t"), 1005},
        {E::resource_exhausted("t"), 1002}, {E::bridge("t"), 1005},
        {E::vesk_js("t"), 1005},            {E::vesk_js_host("X", "t"), 1005},
        {E::plugin_not_configured("t"), 1003}, {E::plugin_download_failed("t"), 1005},
    };
    for (const auto& [error, code] : cases) {
        const auto mapped = ovapp_error_to_js_error(error);
        EXPECT_EQ(mapped.code, error_code_name(code)) << ovapp::to_string(error);
        EXPECT_EQ(mapped.data, (json{{"bizCode", code}, {"detail", "t"}})) << ovapp::to_string(error);
        // Many rows share 1005. The expected line also holds the error's own text, so each of them
        // is still counted apart.
        EXPECT_EQ(logs_.count("Mapped OvAppError to business code " + std::to_string(code) + ": " +
                              ovapp::to_string(error)),
                  1u);
    }
    // The message comes from the business code, 1001, and not from the error: "disk full" doesn't
    // appear in it.
    const auto io = ovapp_error_to_js_error(E::io_error("disk full"));
    EXPECT_EQ(io.code, "E_INTERNAL");
    EXPECT_EQ(io.message, "Operation failed");
}

TEST_F(ApiErrorTest, HostErrorsDeriveTheirCode) {
    using E = ovapp::OvAppError;
    // The code is looked for in steps: the host's code string as a number, then bizCode in the
    // data, then code in the data, and 1005 when none fits. "4294967296" is one too large for 32
    // bits, so that row falls through to the data and gives 2000, while "4294967295" is taken as
    // it is. Strings count as well as integers and may start with a plus. A negative number, the
    // float 3001.0 and data that is an array are passed over.
    const std::tuple<E, BizCode> cases[] = {
        {E::vesk_js_host("+3001", "m"), 3001},
        {E::vesk_js_host("12003", "m"), 12003},
        {E::vesk_js_host("-3001", "m"), 1005},
        {E::vesk_js_host("", "m"), 1005},
        {E::vesk_js_host("+", "m"), 1005},
        {E::vesk_js_host("30 01", "m"), 1005},
        {E::vesk_js_host("4294967296", "m", json{{"code", 2000}}), 2000},
        {E::vesk_js_host("4294967295", "m"), 4294967295u},
        {E::vesk_js_host("E_FOO", "m", json{{"bizCode", "4002"}}), 4002},
        {E::vesk_js_host("E_FOO", "m", json{{"bizCode", 5000000000}, {"code", 12003}}), 12003},
        {E::vesk_js_host("E_FOO", "m", json{{"bizCode", 3001.0}, {"code", -5}}), 1005},
        {E::vesk_js_host("E_FOO", "m", json{{"bizCode", "x"}, {"code", "+2001"}}), 2001},
        {E::vesk_js_host("E_FOO", "m", json::array({3001})), 1005},
    };
    for (const auto& [error, code] : cases) EXPECT_EQ(ovapp_error_biz_code(error), code) << ovapp::debug_string(error);

    // "-3001" is no usable code, so 1005 stands in. With no data from the host, the data is built
    // here from that code and the trimmed message.
    const auto minus = ovapp_error_to_js_error(E::vesk_js_host("-3001", " host text "));
    EXPECT_EQ(minus.data, (json{{"bizCode", 1005}, {"detail", "host text"}}));

    // Data given by the host is passed on untouched: bizCode stays the string "4002", and the
    // message "unused" isn't added as a detail. The derived number 4002 still decides the code
    // text and the message.
    const auto with_data = ovapp_error_to_js_error(E::vesk_js_host("E_FOO", "unused", json{{"bizCode", "4002"}}));
    EXPECT_EQ(with_data.code, "E_INVALID_STATE");
    EXPECT_EQ(with_data.message, "Bluetooth disabled");
    EXPECT_EQ(with_data.data, (json{{"bizCode", "4002"}}));
}

TEST_F(ApiErrorTest, PlatformErrorsMapToBusinessCodes) {
    using P = platform::PlatformError;
    // A business error keeps its own number, here 12009. A dropped callback maps to 1006, which
    // has no message of its own, so this table also covers the fallback.
    const std::tuple<P, BizCode, std::string_view, std::string_view> cases[] = {
        {P::platform("p"), 1005, "E_INTERNAL", "p"},
        {P::not_supported("n"), 6000, "E_NOT_SUPPORTED", "n"},
        {P::asset_not_found("a"), 1003, "E_NOT_FOUND", "a"},
        {P::invalid_parameter("i"), 1002, "E_INVALID_ARG", "i"},
        {P::business_error(12009), 12009, "E_INVALID_STATE", "business error"},
        {P::callback_dropped(), 1006, "E_INTERNAL", "callback dropped"},
        {P::presenter_unavailable(), 1001, "E_INTERNAL", "page chrome presenter not mounted"},
    };
    for (const auto& [error, code, text, detail] : cases) {
        const auto mapped = platform_error_to_js_error(error);
        EXPECT_EQ(mapped.code, text) << platform::debug_string(error);
        // Kinds that are built without a text still get a detail, a fixed phrase such as "callback
        // dropped".
        EXPECT_EQ(mapped.data, (json{{"bizCode", code}, {"detail", detail}})) << platform::debug_string(error);
    }
    EXPECT_EQ(platform_error_to_js_error(P::business_error(12009)).message,
              "WiFi is disabled (Please enable WiFi in system settings)");
    EXPECT_EQ(platform_error_to_js_error(P::callback_dropped()).message, "Unknown business error code: 1006");
    // The loop built 1006 once and the check just above built it again, hence two lines.
    EXPECT_EQ(unknown_code_lines(1006), 2u) << "one line per build";
}

TEST_F(ApiErrorTest, ShellErrorsArePlainErrorsByKind) {
    using S = shell::ShellError;
    using Kind = S::Kind;
    // Shell errors don't go through business codes; the kind alone picks the code text. The three
    // kinds for something absent (ActionNotFound, NotRunning, NotFound) give E_NOT_FOUND, and the
    // rest split between E_INVALID_ARG and E_INTERNAL.
    const std::tuple<Kind, std::string_view> kinds[] = {
        {Kind::EmptyActionId, "E_INVALID_ARG"},        {Kind::EmptyActionField, "E_INVALID_ARG"},
        {Kind::DuplicateActionId, "E_INVALID_ARG"},    {Kind::ActionNotFound, "E_NOT_FOUND"},
        {Kind::EmptyActionUpdate, "E_INVALID_ARG"},    {Kind::HeaderLimit, "E_INVALID_ARG"},
        {Kind::ValueFooterOnly, "E_INVALID_ARG"},      {Kind::FooterValueLimit, "E_INVALID_ARG"},
        {Kind::IconNotLocal, "E_INVALID_ARG"},         {Kind::NotInitialized, "E_INTERNAL"},
        {Kind::HostOperation, "E_INTERNAL"},           {Kind::ActionDisabled, "E_INVALID_ARG"},
        {Kind::StaleActionGeneration, "E_INVALID_ARG"}, {Kind::StateChangedConcurrently, "E_INTERNAL"},
        {Kind::PinsChangedConcurrently, "E_INTERNAL"}, {Kind::PinLimit, "E_INVALID_ARG"},
        {Kind::UnsupportedVersion, "E_INVALID_ARG"},   {Kind::InvalidState, "E_INVALID_ARG"},
        {Kind::Io, "E_INTERNAL"},                      {Kind::NotRunning, "E_NOT_FOUND"},
        {Kind::Unavailable, "E_INTERNAL"},             {Kind::Refused, "E_INVALID_ARG"},
        {Kind::NotFound, "E_NOT_FOUND"},               {Kind::Failed, "E_INTERNAL"},
    };
    for (const auto& [kind, code] : kinds) {
        // The same text and numbers serve every kind. The loop compares the message with
        // shell::to_string itself, so a change of wording shows up only in the literal checks
        // after it.
        const S error{kind, "side", 3, 4};
        const auto mapped = shell_error_to_js_error(error);
        EXPECT_EQ(mapped.code, code) << shell::to_string(error);
        EXPECT_EQ(mapped.name, "Error");
        EXPECT_EQ(mapped.message, shell::to_string(error));
        // No data at all, so a script can't read a bizCode from a shell error.
        EXPECT_FALSE(mapped.data);
    }
    EXPECT_EQ(shell_error_to_js_error(S{Kind::ActionNotFound, "side", 0, 0}).message,
              "shell sidebar action 'side' was not found");
    EXPECT_EQ(shell_error_to_js_error(S::not_running("app.mail")).message, "ovapp 'app.mail' is not running");
    // A refusal carries its text through unchanged, with no prefix added.
    EXPECT_EQ(shell_error_to_js_error(S::refused("root main surface 'm' cannot be closed")).message,
              "root main surface 'm' cannot be closed");
}

TEST_F(ApiErrorTest, SurfaceErrorsByKind) {
    // The third column is what ends up in data.code, next to the E_ text in error.code. Two
    // surface kinds that shared an E_ text could still be told apart by it.
    const std::tuple<SurfaceErrorKind, std::string_view, std::string_view> kinds[] = {
        {SurfaceErrorKind::UnsupportedPlacement, "E_NOT_SUPPORTED", "unsupported_placement"},
        {SurfaceErrorKind::Denied, "E_PERMISSION_DENIED", "denied"},
        {SurfaceErrorKind::NotDeclared, "E_NOT_FOUND", "not_declared"},
        {SurfaceErrorKind::InvalidArg, "E_INVALID_ARG", "invalid_arg"},
        {SurfaceErrorKind::AlreadyOpenOtherRole, "E_SURFACE_CONFLICT", "already_open_other_role"},
        {SurfaceErrorKind::RoleLocked, "E_SURFACE_ROLE_LOCKED", "role_locked"},
        {SurfaceErrorKind::Closed, "E_SURFACE_CLOSED", "closed"},
        {SurfaceErrorKind::CapabilityMissing, "E_CAPABILITY_MISSING", "capability_missing"},
        {SurfaceErrorKind::Failed, "E_INTERNAL", "failed"},
    };
    for (const auto& [kind, code, reason] : kinds) {
        const auto error = surface_error_to_js(kind, "the surface's text");
        EXPECT_EQ(error.name, "Error");
        EXPECT_EQ(error.code, code);
        // The caller's text is used for every kind; there is no default message by kind.
        EXPECT_EQ(error.message, "the surface's text");
        EXPECT_EQ(error.data, (json{{"code", reason}}));
    }
}

// What a script catches.
TEST_F(ApiErrorTest, ScriptSeesErrorWithHiddenCodeAndSortedData) {
    // Stores the error as the global e, overwriting the one before, and reads it back as one JSON
    // array. The entries are: instance of Error, name, whether name is an own property, code,
    // enumerable keys, message and data.
    const auto probe = [&](const ApiError& error) {
        EXPECT_TRUE(context_.set_global("e", context_.error_value(error)));
        return text_of(
            "JSON.stringify([e instanceof Error, e.name, Object.prototype.hasOwnProperty.call(e, 'name'), "
            "e.code, Object.keys(e), e.message, e.data])");
    };
    // e.code can be read but is missing from Object.keys, so a script that lists or copies the
    // error's keys sees only data.
    EXPECT_EQ(probe(js_error_with_code(1002, " w ")),
              R"([true,"Error",false,"E_INVALID_ARG",["data"],"Invalid parameter",{"bizCode":1002,"detail":"w"}])");
    // zeta goes in first, and z before a in the nested object, yet both levels come out sorted.
    // The default nlohmann::json object keeps its keys in order, so the insertion order is gone
    // before the value reaches the script.
    json zeta_first = json::object();
    zeta_first["zeta"] = 1;
    zeta_first["alpha"] = {{"z", 1}, {"a", 2}};
    EXPECT_EQ(probe(ovapp_error_to_js_error(ovapp::OvAppError::vesk_js_host("3001", "m", zeta_first))),
              R"([true,"Error",false,"E_PERMISSION_DENIED",["data"],"Camera permission denied",)"
              R"({"alpha":{"a":2,"z":1},"zeta":1}])");
    // Without data there are no enumerable keys. JSON.stringify writes an undefined array element
    // as null, so the last entry doesn't show that data was set to null.
    EXPECT_EQ(probe(vesk::host_error("E_TYPE", "bad", std::nullopt)),
              R"([true,"Error",false,"E_TYPE",[],"bad",null])");
    // A name other than "Error" becomes an own property of the value, which turns the third entry
    // to true. It is still not enumerable, as the empty key list shows.
    auto type_error = vesk::host_error("E_INVALID_ARG", "t");
    type_error.name = "TypeError";
    EXPECT_EQ(probe(type_error), R"([true,"TypeError",true,"E_INVALID_ARG",[],"t",null])");
}

}  // namespace
}  // namespace orvane::logic
