#include "orvane/control_runtime/router.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "decoding_handlers.h"
#include "orvane/control_runtime/async_step.h"
#include "orvane/control_runtime/control_routes.h"
#include "orvane/control_runtime/extra_namespaces.h"
#include "orvane/control_runtime/runner_services.h"
#include "ostrel/testing/source_dir.h"

namespace orvane::control_runtime {
namespace {

using control::ControlMessage;
using control::ControlRequest;
using control::ControlResponse;
using control::Json;

// One request line in, one response line out, as the control channel carries it.
std::string route_line(ControlRoutes& routes, std::string_view line) {
    auto message = control::parse_control_message(line);
    ControlResponse response;
    if (!message) {
        response = ControlResponse{"", std::nullopt, control::ControlError{"bad_request", message.error().to_string()}};
    } else if (auto* request = std::get_if<ControlRequest>(&*message)) {
        response = routes.route(std::move(*request));
    } else {
        response = ControlResponse{"", std::nullopt, control::ControlError{"unsupported", "not a request"}};
    }
    return control::write_control_message(ControlMessage(std::move(response))).value();
}

HandlerResult product_namespace(std::string_view method, std::optional<control::JsonValue> params) {
    if (method == "product.ping") return HandlerOutput(control::JsonValue(Json{{"pong", params.has_value()}}));
    if (method == "product.fail") return HandlerOutput(std::unexpected(method_error(MethodError::Kind::NotFound, "no such thing")));
    if (method == "product") return HandlerOutput(control::JsonValue(Json("bare")));
    return std::nullopt;
}

struct Case {
    int line = 0;
    std::string request;
    std::string response;
};

std::vector<Case> read_cases(const std::string& name) {
    std::ifstream in(ostrel::testing::source_dir() / "libs/orvane-control-runtime/tests/data" / name);
    if (!in) throw std::runtime_error("missing data file " + name);
    std::vector<Case> cases;
    std::string text;
    for (int n = 1; std::getline(in, text); ++n) {
        if (text.starts_with("> ")) cases.push_back(Case{n, text.substr(2), {}});
        else if (text.starts_with("< ") && !cases.empty()) cases.back().response = text.substr(2);
    }
    return cases;
}

class RouterData : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        routes.install_handlers(RouterHandlers{testing::decoding_handler(), {}, testing::decoding_handler(),
                                               testing::decoding_handler(), testing::decoding_handler()});
        routes.register_namespace("product", &product_namespace);
    }

    ControlRoutes routes;
};

TEST_P(RouterData, EachRequestLineGetsItsExactResponseLine) {
    const auto cases = read_cases(GetParam());
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(GetParam() + ":" + std::to_string(c.line));
        EXPECT_EQ(route_line(routes, c.request), c.response);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, RouterData,
                         ::testing::Values("router.txt", "runner.txt", "choice_records.txt", "desktop_input.txt",
                                           "browser_args.txt", "ovapp_args.txt"),
                         [](const auto& info) {
                             std::string name = info.param.substr(0, info.param.find('.'));
                             return name;
                         });

TEST(ResultMapping, KnownCodePrefixesAreKeptAndEverythingElseIsRequestFailed) {
    const struct {
        std::string message;
        std::string code;
        std::string rest;
    } cases[] = {
        {"(usage): pass a tab", "usage", "pass a tab"},
        {"(not_found): x", "not_found", "x"},
        {"(not_open): x", "not_open", "x"},
        {"(ambiguous): x", "ambiguous", "x"},
        {"(timeout): ", "timeout", ""},
        {"(permission): x", "permission", "x"},
        {"(unsupported): x", "unsupported", "x"},
        {"(unavailable): x", "unavailable", "x"},
        {"(stale): x", "stale", "x"},
        {"(failed): (usage): x", "failed", "(usage): x"},
        {"(Usage): x", "request_failed", "(Usage): x"},
        {" (usage): x", "request_failed", " (usage): x"},
        {"(usage):x", "request_failed", "(usage):x"},
        {"(invalid_arg): x", "request_failed", "(invalid_arg): x"},
        {"(request_failed): x", "request_failed", "(request_failed): x"},
        {"plain failure", "request_failed", "plain failure"},
        {"", "request_failed", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto response = handler_result_to_response("7", std::unexpected(method_error(c.message)));
        EXPECT_EQ(response.id, "7");
        EXPECT_FALSE(response.result);
        ASSERT_TRUE(response.error);
        EXPECT_EQ(response.error->code, c.code);
        EXPECT_EQ(response.error->message, c.rest);
        EXPECT_FALSE(response.error->data);
    }
    // The kind decides the code: one with a code of its own answers it, every
    // other kind answers request_failed with the whole text.
    using Kind = MethodError::Kind;
    const struct {
        MethodError error;
        std::string code;
        std::string rest;
    } typed[] = {
        {method_error(Kind::NotFound, "no tab"), "not_found", "no tab"},
        {method_error(Kind::Failed, "(usage): x"), "failed", "(usage): x"},
        {method_error(Kind::InvalidArgs, "invalid args for m: y"), "request_failed", "invalid args for m: y"},
        {MethodError{Kind::RuntimeThread, std::string(kRuntimeThreadRefusal)}, "request_failed", std::string(kRuntimeThreadRefusal)},
        {MethodError{Kind::NoService, "(stale): old"}, "stale", "old"},
        {MethodError{Kind::Timeout, "waited too long"}, "timeout", "waited too long"},
    };
    for (const auto& c : typed) {
        SCOPED_TRACE(c.error.text);
        auto response = handler_result_to_response("9", std::unexpected(c.error));
        ASSERT_TRUE(response.error);
        EXPECT_EQ(response.error->code, c.code);
        EXPECT_EQ(response.error->message, c.rest);
    }
    EXPECT_EQ(method_error("(not_open): x"), (MethodError{Kind::NotOpen, "(not_open): x"}));
    EXPECT_EQ(method_error("(Usage): x"), (MethodError{Kind::RequestFailed, "(Usage): x"}));

    auto ok = handler_result_to_response("8", control::JsonValue(Json(nullptr)));
    ASSERT_TRUE(ok.result);
    EXPECT_TRUE(ok.result->get().is_null());
    EXPECT_FALSE(ok.error);
}

TEST(ExtraNamespaces, ReservedNamesAreRefusedAndReRegisteringReplacesInPlace) {
    ControlRoutes routes;
    for (const char* name : {"app", "browser", "control", "desktop", "echo", "ovapp", "runner", "session"}) {
        EXPECT_TRUE(is_reserved_control_namespace(name));
        EXPECT_DEATH(routes.register_namespace(name, &product_namespace),
                     fmt::format("control namespace `{}` is reserved by Orvane", name));
        // With no control server registered the rule is the same.
        EXPECT_DEATH(register_control_namespace(name, &product_namespace),
                     fmt::format("control namespace `{}` is reserved by Orvane", name));
        EXPECT_FALSE(routes.is_extra_namespace(name));
    }
    // Another letter case is not reserved.
    EXPECT_FALSE(is_reserved_control_namespace("Browser"));
    auto first = [](std::string_view, std::optional<control::JsonValue>) -> HandlerResult {
        return HandlerOutput(control::JsonValue(Json(1)));
    };
    auto second = [](std::string_view, std::optional<control::JsonValue>) -> HandlerResult {
        return HandlerOutput(control::JsonValue(Json(2)));
    };
    routes.register_namespace("Browser", first);
    routes.register_namespace("zz_other", first);
    routes.register_namespace("Browser", second);
    EXPECT_TRUE(routes.is_extra_namespace("Browser"));
    EXPECT_EQ(routes.namespaces(), (std::vector<std::string>{"Browser", "zz_other"}));
    EXPECT_EQ(route_line(routes, R"({"type":"request","id":"1","method":"Browser.tabs"})"),
              R"({"type":"response","id":"1","result":2})");
    EXPECT_EQ(route_line(routes, R"({"type":"request","id":"1","method":"zz_other"})"),
              R"({"type":"response","id":"1","result":1})");
}

TEST(Router, BrowserPageMethodsGoToThePageHandlerWithItsOwnError) {
    ControlRoutes routes;
    RouterHandlers handlers;
    handlers.browser_page = [](std::string_view method, std::optional<control::JsonValue>)
        -> std::optional<std::expected<control::JsonValue, control::ControlError>> {
        if (method == "browser.snapshot")
            return std::expected<control::JsonValue, control::ControlError>(
                std::unexpect, control::ControlError{"stale_ref", "ref e3 is stale", control::JsonValue(Json{{"kind", "stale_ref"}})});
        return std::nullopt;
    };
    handlers.browser = [](std::string_view method, std::optional<control::JsonValue>) -> HandlerResult {
        return HandlerOutput(control::JsonValue(Json{{"browser", std::string(method)}}));
    };
    routes.install_handlers(std::move(handlers));
    EXPECT_EQ(route_line(routes, R"({"type":"request","id":"1","method":"browser.snapshot"})"),
              R"({"type":"response","id":"1","error":{"code":"stale_ref","message":"ref e3 is stale","data":{"kind":"stale_ref"}}})");
    // Declined by the page handler: the browser handler answers.
    EXPECT_EQ(route_line(routes, R"({"type":"request","id":"2","method":"browser.text"})"),
              R"({"type":"response","id":"2","result":{"browser":"browser.text"}})");
    EXPECT_EQ(route_line(routes, R"({"type":"request","id":"3","method":"browser.tabs"})"),
              R"({"type":"response","id":"3","result":{"browser":"browser.tabs"}})");
}

// Services whose every member refuses; a test replaces the ones it shows.
RunnerServices refusing_services() {
    RunnerServices s;
    auto refused = [](const char* text) { return MethodError{MethodError::Kind::RequestFailed, text}; };
    s.device_presets = [=] { return std::expected<std::vector<DeviceEntry>, MethodError>(std::unexpect, refused("no presets")); };
    s.device_state = [=] { return std::expected<DeviceState, MethodError>(std::unexpect, refused("no state")); };
    s.switch_device = [=](auto, auto, auto) { return std::expected<DeviceState, MethodError>(std::unexpect, refused("no switch")); };
    s.navigate = [=](PageNavKind, const ovapp_args::PageNavArgs&) {
        return std::expected<OvAppDevPageInfo, MethodError>(std::unexpect, refused("no navigation"));
    };
    s.navigate_back = [=](auto, auto) { return std::expected<OvAppDevPageInfo, MethodError>(std::unexpect, refused("no back")); };
    s.current_display_language = [] { return std::string("auto"); };
    s.set_display_language_preference = [](std::optional<std::string>) { return std::uint64_t{0}; };
    return s;
}

TEST(RunnerServicesInstall, AMissingMemberIsNamedAndTheInstalledServicesStay) {
    ControlRoutes routes;
    auto services = refusing_services();
    ASSERT_TRUE(routes.install_runner_services(services));
    const std::string presets_line = R"({"type":"request","id":"1","method":"runner.presets"})";
    const std::string refused_by_installed =
        R"({"type":"response","id":"1","error":{"code":"request_failed","message":"no presets"}})";
    EXPECT_EQ(route_line(routes, presets_line), refused_by_installed);

    const struct {
        void (*clear)(RunnerServices&);
        std::string_view message;
    } cases[] = {
        {[](RunnerServices& s) { s.device_presets = nullptr; }, "runner services: device_presets is missing"},
        {[](RunnerServices& s) { s.switch_device = nullptr; }, "runner services: switch_device is missing"},
        {[](RunnerServices& s) { s.navigate_back = nullptr; }, "runner services: navigate_back is missing"},
        {[](RunnerServices& s) { s.set_display_language_preference = nullptr; },
         "runner services: set_display_language_preference is missing"},
        {[](RunnerServices& s) { s = RunnerServices{}; }, "runner services: device_presets is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.message));
        auto partial = refusing_services();
        c.clear(partial);
        auto installed = routes.install_runner_services(std::move(partial));
        ASSERT_FALSE(installed);
        EXPECT_EQ(to_string(installed.error()), c.message);
        EXPECT_EQ(route_line(routes, presets_line), refused_by_installed);
    }

    routes.remove_runner_services();
    EXPECT_EQ(route_line(routes, presets_line),
              R"({"type":"response","id":"1","error":{"code":"request_failed","message":"device switching is not supported by this host"}})");
}

TEST(RunnerSet, SetsTheLanguageOnlyAfterTheDeviceStepSucceeds) {
    ControlRoutes routes;
    const std::string refused = route_line(routes, 
        R"({"type":"request","id":"1","method":"runner.set","params":{"language":"de-de"}})");
    EXPECT_EQ(refused,
              R"({"type":"response","id":"1","error":{"code":"request_failed","message":"device switching is not supported by this host"}})");

    auto services = refusing_services();
    std::optional<std::optional<bool>> landscape_seen;
    services.switch_device = [&](std::optional<std::string> id, std::optional<bool> landscape,
                                 std::optional<Appearance> appearance) -> std::expected<DeviceState, MethodError> {
        landscape_seen = landscape;
        return DeviceState{id.value_or("phone"), "Phone", "mobile", 390, 844, landscape.value_or(false),
                           appearance.value_or(Appearance::System)};
    };
    bool device_ok = true;
    services.device_state = [&]() -> std::expected<DeviceState, MethodError> {
        if (!device_ok) return std::unexpected(MethodError{MethodError::Kind::RequestFailed, "device layer down"});
        return DeviceState{"phone", "Phone", "mobile", 390, 844};
    };
    std::optional<std::string> preference;
    services.current_display_language = [&] { return preference.value_or("auto"); };
    services.set_display_language_preference = [&](std::optional<std::string> p) {
        preference = std::move(p);
        return std::uint64_t{7};
    };
    ASSERT_TRUE(routes.install_runner_services(services));
    EXPECT_EQ(route_line(routes, R"({"type":"request","id":"2","method":"runner.get"})"),
              R"({"type":"response","id":"2","result":{"id":"phone","name":"Phone","group":"mobile","width":390,"height":844,"landscape":false,"appearance":"system","language":"auto"}})");
    EXPECT_EQ(route_line(routes, R"({"type":"request","id":"3","method":"runner.set","params":{"id":"tab","landscape":null,"appearance":"dark","language":"ZH-hant-tw"}})"),
              R"({"type":"response","id":"3","result":{"id":"tab","name":"Phone","group":"mobile","width":390,"height":844,"landscape":false,"appearance":"dark","language":"zh-Hant-TW"}})");
    ASSERT_TRUE(landscape_seen);
    EXPECT_FALSE(*landscape_seen);  // null: no orientation given
    // A failed device step leaves the language as it was.
    device_ok = false;
    EXPECT_EQ(route_line(routes, R"({"type":"request","id":"5","method":"runner.set","params":{"language":"en"}})"),
              R"({"type":"response","id":"5","error":{"code":"request_failed","message":"device layer down"}})");
    EXPECT_EQ(preference, "zh-Hant-TW");
    device_ok = true;
    std::optional<std::uint32_t> delta_seen;
    services.navigate_back = [&](std::optional<std::string> appid, std::uint32_t delta) -> std::expected<OvAppDevPageInfo, MethodError> {
        delta_seen = delta;
        return std::unexpected(method_error(MethodError::Kind::NotOpen, appid.value_or("no app")));
    };
    ASSERT_TRUE(routes.install_runner_services(services));
    EXPECT_EQ(route_line(routes, R"({"type":"request","id":"b","method":"ovapp.nav.back","params":{"appid":null}})"),
              R"({"type":"response","id":"b","error":{"code":"not_open","message":"no app"}})");
    EXPECT_EQ(delta_seen, 1u);
    EXPECT_EQ(route_line(routes, R"({"type":"request","id":"4","method":"runner.set","params":{"language":" Auto "}})"),
              R"({"type":"response","id":"4","result":{"id":"phone","name":"Phone","group":"mobile","width":390,"height":844,"landscape":false,"appearance":"system","language":"auto"}})");
    EXPECT_EQ(preference, std::nullopt);
}

// Truncated and mutated lines from the valid ones of the data files: every one
// gets exactly one response line and nothing crashes.
TEST(RouterFuzz, TruncatedAndMutatedLinesGetOneResponseLineEach) {
    ControlRoutes routes;
    routes.install_handlers(RouterHandlers{testing::decoding_handler(), {}, testing::decoding_handler(),
                                           testing::decoding_handler(), testing::decoding_handler()});
    std::vector<std::string> corpus;
    for (const char* file : {"router.txt", "runner.txt", "choice_records.txt", "desktop_input.txt", "browser_args.txt",
                             "ovapp_args.txt"}) {
        for (auto& c : read_cases(file)) corpus.push_back(std::move(c.request));
    }
    ASSERT_FALSE(corpus.empty());
    std::mt19937 rng(20261217);
    const std::string alphabet = "{}[]\":,0123456789-.eE truefalsnl\\u\x01\xff\xc3";
    auto check = [&](const std::string& line) {
        const std::string out = route_line(routes, line);
        ASSERT_EQ(out.find('\n'), std::string::npos) << line;
        auto parsed = control::parse_control_message(out);
        ASSERT_TRUE(parsed) << line << " -> " << out;
        auto* response = std::get_if<ControlResponse>(&*parsed);
        ASSERT_NE(response, nullptr) << out;
    };
    for (const auto& line : corpus) {
        for (std::size_t cut = 0; cut < line.size(); ++cut) check(line.substr(0, cut));
        for (int round = 0; round < 40; ++round) {
            std::string mutated = line;
            const int edits = 1 + static_cast<int>(rng() % 3);
            for (int e = 0; e < edits && !mutated.empty(); ++e) {
                const std::size_t at = rng() % mutated.size();
                switch (rng() % 3) {
                    case 0: mutated[at] = alphabet[rng() % alphabet.size()]; break;
                    case 1: mutated.erase(at, 1); break;
                    default: mutated.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
                }
            }
            check(mutated);
        }
    }
}

}  // namespace
}  // namespace orvane::control_runtime
