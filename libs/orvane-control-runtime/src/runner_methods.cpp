// The router's own methods: the runner's device methods and the mini-app
// navigation methods. The page-stack and device operations run on the calling
// thread, which the router's contract already lets block.
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/app_context/language_tag.h"
#include "orvane/control_runtime/runner_services.h"
#include "control_routes_state.h"
#include "runner_methods.h"

namespace orvane::control_runtime {
namespace {

using control::Json;
using control::JsonValue;

constexpr std::string_view kDeviceUnsupported = "device switching is not supported by this host";
constexpr std::string_view kNavigationUnavailable = "ovapp navigation is not available in this build";

MethodError no_service(std::string_view text) { return MethodError{MethodError::Kind::NoService, std::string(text)}; }

// The preference is held in `state`, which outlives every copy: the routes
// hand copies only to calls they serve.
RunnerServices least_runner_services(ControlRoutes::State& state) {
    // Every member gets a callable, so the code that serves methods can invoke them without
    // testing for empty ones.
    RunnerServices s;
    s.device_presets = [] {
        return std::expected<std::vector<DeviceEntry>, MethodError>(std::unexpect, no_service(kDeviceUnsupported));
    };
    s.device_state = [] { return std::expected<DeviceState, MethodError>(std::unexpect, no_service(kDeviceUnsupported)); };
    s.switch_device = [](auto, auto, auto) {
        return std::expected<DeviceState, MethodError>(std::unexpect, no_service(kDeviceUnsupported));
    };
    s.navigate = [](PageNavKind, const ovapp_args::PageNavArgs&) {
        return std::expected<OvAppDevPageInfo, MethodError>(std::unexpect, no_service(kNavigationUnavailable));
    };
    s.navigate_back = [](auto, auto) {
        return std::expected<OvAppDevPageInfo, MethodError>(std::unexpect, no_service(kNavigationUnavailable));
    };
    // The value is copied out while the lock is held; "auto" stands in when no preference is
    // stored.
    s.current_display_language = [&state] {
        std::lock_guard lock(state.preference_mutex);
        return state.preference.value_or("auto");
    };
    // An empty argument clears the preference. The value and the revision change under one lock,
    // so revisions follow the order of the writes. The caller gets the number from before the
    // increment: at 4 it returns 4 and leaves 5.
    s.set_display_language_preference = [&state](std::optional<std::string> preference) {
        std::lock_guard lock(state.preference_mutex);
        state.preference = std::move(preference);
        return state.preference_revision++;
    };
    return s;
}

// Turns a navigation result into a handler answer: the page as JSON, or the service's error
// unchanged.
template <class T>
HandlerOutput page_answer(std::expected<T, MethodError> page) {
    if (!page) return std::unexpected(std::move(page.error()));
    return to_json(*page);
}

// Device state carries no language from the device step, so it is read from the services here, at
// the time of the answer. After runner.set has stored a preference, this call therefore sees the
// new one.
HandlerOutput with_language(const DeviceState& state, const RunnerServices& services) {
    JsonValue out = to_json(state);
    out.get()["language"] = services.current_display_language();
    return out;
}

// Matches the exact lower-case names; "Dark" gives an empty result, which runner_set reports as an
// unknown appearance.
std::optional<Appearance> parse_appearance(std::string_view text) {
    if (text == "system") return Appearance::System;
    if (text == "light") return Appearance::Light;
    if (text == "dark") return Appearance::Dark;
    return std::nullopt;
}

// Checks and parses all arguments before the first service call, so a bad appearance or language
// leaves the device and the preference untouched. Then comes the device step, then the language,
// then the answer built from the resulting state.
HandlerOutput runner_set(std::string_view method, const std::optional<JsonValue>& params,
                         const RunnerServices& services) {
    constexpr std::string_view kNothingToSet = "runner.set requires at least one of id, landscape, appearance, language";
    const MethodError nothing_to_set{MethodError::Kind::RequestFailed, std::string(kNothingToSet)};
    // Absent params and JSON null get the same answer as an object with none of the four fields,
    // instead of a decoding error.
    if (!params || params->get().is_null()) return std::unexpected(nothing_to_set);
    auto args = decode_runner_set_args(params);
    if (!args) return std::unexpected(invalid_args_error(method, args.error().message));
    if (!args->id && !args->landscape && !args->appearance && !args->language)
        return std::unexpected(nothing_to_set);
    // Stays empty when the request names no appearance, and switch_device is told so by the empty
    // value.
    std::optional<Appearance> appearance;
    if (args->appearance) {
        appearance = parse_appearance(*args->appearance);
        if (!appearance)
            return std::unexpected(MethodError{MethodError::Kind::RequestFailed,
                                               fmt::format("unknown appearance: {} (expected system|light|dark)", *args->appearance)});
    }
    // The outer optional says whether the request named a language, the inner one holds the
    // preference to store. An empty inner value still counts as given and is passed on to the
    // setter.
    std::optional<std::optional<std::string>> language;
    if (args->language) {
        auto parsed = app_context::parse_display_language_preference(*args->language);
        if (!parsed) return std::unexpected(MethodError{MethodError::Kind::RequestFailed, to_string(parsed.error())});
        language = std::move(*parsed);
    }
    // A request such as {"language": "de"} must not trigger a device switch, so it only reads the
    // current state. That read can fail too: with the fallback services it returns the no-service
    // error, and the language is then not stored.
    const bool only_language = !args->id && !args->landscape && !args->appearance;
    auto state = only_language ? services.device_state()
                               : services.switch_device(args->id, args->landscape, appearance);
    if (!state) return std::unexpected(std::move(state.error()));
    // The language follows the device step only once that step succeeded.
    if (language) services.set_display_language_preference(std::move(*language));
    return with_language(*state, services);
}

}  // namespace

std::string to_string(const MissingRunnerService& error) {
    return fmt::format("runner services: {} is missing", error.member);
}

// Accepts a set only when all seven members are callable, because the serving code calls them
// unchecked. On a refusal the set installed before stays in place.
std::expected<void, MissingRunnerService> ControlRoutes::install_runner_services(RunnerServices services) {
    // The flags are taken before services is moved from below; the names are literals, so the
    // views stay valid.
    const std::pair<bool, std::string_view> members[] = {
        {static_cast<bool>(services.device_presets), "device_presets"},
        {static_cast<bool>(services.device_state), "device_state"},
        {static_cast<bool>(services.switch_device), "switch_device"},
        {static_cast<bool>(services.navigate), "navigate"},
        {static_cast<bool>(services.navigate_back), "navigate_back"},
        {static_cast<bool>(services.current_display_language), "current_display_language"},
        {static_cast<bool>(services.set_display_language_preference), "set_display_language_preference"},
    };
    // Reports the first gap in list order: with navigate and navigate_back both empty, the error
    // names navigate.
    for (const auto& [filled, name] : members) {
        if (!filled) return std::unexpected(MissingRunnerService{std::string(name)});
    }
    // The whole set is swapped as one pointer, so a call that already holds its copy finishes with
    // the old set.
    state_->installed.replace(&InstalledRoutes::runner_services,
                              std::make_shared<RunnerServices>(std::move(services)));
    return {};
}

// A null pointer makes runner_services() fall back to the least set again.
void ControlRoutes::remove_runner_services() {
    state_->installed.replace(&InstalledRoutes::runner_services, std::shared_ptr<RunnerServices>());
}

// Returns a copy, so a request keeps the same set to its end even if another is installed
// meanwhile. The fallback set is built anew on each call, yet its language preference persists
// because it lives in the state.
RunnerServices ControlRoutes::runner_services() {
    if (auto installed = state_->installed.get(&InstalledRoutes::runner_services)) return *installed;
    return least_runner_services(*state_);
}

// The back method takes its own arguments; the other four share one shape and differ only in the
// kind handed to navigate.
HandlerOutput serve_navigation_method(const RunnerServices& services, std::string_view method,
                                      const std::optional<JsonValue>& params) {
    if (method == "ovapp.nav.back") {
        auto args = ovapp_args::decode_back_args(params);
        if (!args) return std::unexpected(invalid_args_error(method, args.error().message));
        // A request without a delta goes back one page.
        return page_answer(services.navigate_back(std::move(args->appid), args->delta.value_or(1)));
    }
    std::optional<PageNavKind> kind;
    if (method == "ovapp.nav.to") kind = PageNavKind::To;
    else if (method == "ovapp.nav.redirect") kind = PageNavKind::Redirect;
    else if (method == "ovapp.nav.switch_tab") kind = PageNavKind::SwitchTab;
    else if (method == "ovapp.nav.relaunch") kind = PageNavKind::Relaunch;
    // The name is checked before the params are decoded, so an unknown method is reported as such
    // even when its params are malformed too.
    if (!kind)
        return std::unexpected(MethodError{MethodError::Kind::RequestFailed, fmt::format("unknown ovapp nav handler: {}", method)});
    auto args = ovapp_args::decode_page_nav_args(params);
    if (!args) return std::unexpected(invalid_args_error(method, args.error().message));
    return page_answer(services.navigate(*kind, *args));
}

// Presets and get ignore their params; only runner.set decodes them.
HandlerOutput serve_runner_method(const RunnerServices& services, std::string_view method,
                                  const std::optional<JsonValue>& params) {
    if (method == "runner.presets") {
        auto presets = services.device_presets();
        if (!presets) return std::unexpected(std::move(presets.error()));
        // Starting from an array makes an empty preset list answer [] and not null.
        Json out = Json::array();
        for (const auto& entry : *presets) out.push_back(to_json(entry).get());
        return JsonValue(std::move(out));
    }
    if (method == "runner.get") {
        auto state = services.device_state();
        if (!state) return std::unexpected(std::move(state.error()));
        return with_language(*state, services);
    }
    if (method == "runner.set") return runner_set(method, params, services);
    return std::unexpected(MethodError{MethodError::Kind::RequestFailed, fmt::format("unknown runner handler: {}", method)});
}

}  // namespace orvane::control_runtime
