/*
 * Offers the appearance and display language preferences to bridge callers as get, set and watch
 * methods under "app". A set parses its input, hands the value to the ovapp layer, which stores
 * and applies it, and answers in the same JSON form as the matching get. A watch answers with a
 * stream fed by a task on the shared runtime. Both preferences go through one registration helper,
 * which may be called again without registering a route twice.
 */
#include "orvane/service/preference_methods.h"

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/app_context/language_tag.h"
#include "orvane/app_context/utilities.h"
#include "orvane/base/json_record.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/ovapp/bridge/host_queue_stream.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/session/host_appearance.h"
#include "orvane/service/preference_watch.h"
#include "process_state.h"

namespace orvane::service {
namespace {

using ovapp::HostMethodResult;
using ovapp::OvAppError;

constexpr std::string_view kLogTarget = "orvane::host_services";
// The order matters: a word's position is the number handed to set_host_appearance, so "auto" is
// 0, "light" is 1 and "dark" is 2.
constexpr std::array<std::string_view, 3> kAppearanceWords = {"auto", "light", "dark"};

// Reads `SetPreferenceInput`; `read_value` reads the `preference` value.
template <class T, class F>
std::expected<T, OvAppError> read_set_input(const std::optional<std::string>& params, F&& read_value) {
    if (!params) return std::unexpected(OvAppError::invalid_parameter("Missing input"));
    static constexpr json::Field kFields[] = {{"preference", true}};
    static constexpr json::RecordSpec kSpec{"SetPreferenceInput", kFields, json::UnknownKeys::Refuse};
    // T may itself be an optional, as for the display language. The outer optional says whether
    // the field was read, the inner one whether the parsed preference holds a value, so a
    // successfully read "none" still counts as read.
    std::optional<T> value;
    auto read = json::parse_document(*params, [&](json::Reader& r) -> json::Status {
        // The field index is ignored because the record has a single field. An error from
        // `read_value` ends the parse and comes out as the invalid parameter error below.
        return json::read_record(r, kSpec, [&](std::size_t) -> json::Status {
            auto v = read_value(r);
            if (!v) return std::unexpected(v.error());
            value = std::move(*v);
            return {};
        });
    });
    if (!read) return std::unexpected(OvAppError::invalid_parameter("Invalid input JSON: " + read.error().to_string()));
    // `value` is filled by the field callback alone, so this line counts on a successful read
    // having run it.
    return std::move(*value);
}

// ---- appearance ----------------------------------------------------------

HostMethodResult get_appearance_preference(const std::optional<std::string>&) {
    return appearance_preference_json(ovapp::current_host_appearance().second);
}

// Stored, then applied to the windows, chrome and pages when it changed.
HostMethodResult set_appearance_preference(const std::optional<std::string>& params) {
    auto index = read_set_input<std::uint8_t>(params, [](json::Reader& r) -> json::Result<std::uint8_t> {
        auto found = r.read_enum(kAppearanceWords);
        if (!found) return std::unexpected(found.error());
        return static_cast<std::uint8_t>(*found);
    });
    if (!index) return std::unexpected(index.error());
    auto now = ovapp::set_host_appearance(*index);
    if (!now) return std::unexpected(now.error());
    // Answers with the state returned by the set call rather than echoing the input.
    return appearance_preference_json(now->second);
}

// ---- display language ------------------------------------------------------

std::string display_language_in_force() {
    return display_language_preference_json(ovapp::current_display_language_state().first.preference);
}

HostMethodResult get_display_language_preference(const std::optional<std::string>&) {
    return display_language_in_force();
}

HostMethodResult set_display_language_preference(const std::optional<std::string>& params) {
    auto preference = read_set_input<std::optional<std::string>>(
        params, [](json::Reader& r) -> json::Result<std::optional<std::string>> {
            auto text = r.read_string();
            if (!text) return std::unexpected(text.error());
            auto parsed = app_context::parse_display_language_preference(*text);
            // Wrapping the failure in a reader error sends it along the same path as malformed
            // JSON, so the caller gets an invalid parameter error and nothing is saved.
            if (!parsed) return std::unexpected(r.error(to_string(parsed.error())));
            return std::move(*parsed);
        });
    if (!preference) return std::unexpected(preference.error());
    // Stored, then taken by the pages, titles and tab bars of the running apps.
    if (auto saved = ovapp::save_display_language_preference(*preference); !saved)
        return std::unexpected(saved.error());
    // Read afresh after saving, so the answer shows what is now in force.
    return display_language_in_force();
}

// ---- watch streams -----------------------------------------------------------

using StartWatch = void (*)(PreferenceStreamSink, ovapp::bridge::CancelReceiver, asio::any_io_executor);

// Answers at once with the stream; its task runs on the shared runtime until
// the caller closes the stream. The bridge's queue takes every item, so the
// caller's going away reaches the task as the cancellation signal.
class WatchPreferenceMethod final : public ovapp::HostMethod {
public:
    explicit WatchPreferenceMethod(StartWatch start) : start_(start) {}
    void call(ovapp::bridge::HostCall, std::optional<std::string>, ovapp::bridge::CancelReceiver cancel,
              ovapp::HostCallDone done) override {
        auto boxed = ovapp::box_host_stream();
        // Both sink callbacks need the one sender, so they share it; it lives until the last of
        // them is gone.
        auto sender = std::make_shared<ovapp::HostQueueSender>(std::move(boxed.sender));
        PreferenceStreamSink sink{[sender](std::string json) {
                                      sender->send(ovapp::HostStreamItem{false, std::move(json)});
                                      return true;
                                  },
                                  [sender](OvAppError error) { sender->send(std::move(error)); }};
        // The watch receives the caller's cancellation signal along with the sink. It is started
        // before the response is handed over, and items sent before the caller reads wait in the
        // stream's queue.
        start_(std::move(sink), std::move(cancel), ovapp::shared_runtime());
        done(std::move(boxed.response));
    }

private:
    StartWatch start_;
};

// Fixes the "app" prefix and the audience in one place, so that get and set routes cannot differ
// in who may call them. register_watch_route uses the same pair.
void register_route(std::string_view method, ovapp::HostRouteMode mode, ovapp::HostMethodHandler handler) {
    ovapp::register_host_route(ovapp::HostMethodRegistration{
        "app", std::string(method), mode, ovapp::BridgeRouteAudience::ControlAppOrBrowserOnly, std::move(handler)});
}

// Registers a method object instead of a handler function, because a watch needs the cancellation
// receiver and answers with a stream.
void register_watch_route(std::string_view method, StartWatch start) {
    ovapp::register_host_method("app", std::string(method), ovapp::HostRouteMode::Stream,
                                ovapp::BridgeRouteAudience::ControlAppOrBrowserOnly,
                                std::make_shared<WatchPreferenceMethod>(start));
}

// Registers get<name>, set<name> and watch<name> under "app" unless the
// current route table has them: under the owner's lock, so that two callers
// never register one twice (which stops the host).
void register_preference_routes(std::string_view name, ovapp::HostMethodHandler get, ovapp::HostMethodHandler set,
                                StartWatch watch) {
    const std::string suffix(name);
    // Declared before the lock so that it is destroyed after it; the mutex belongs to the state
    // this refers to.
    const detail::StateRef state;
    std::lock_guard lock(state->preference_routes_mutex);
    // The get route stands for all three, as they are added together under this lock. For the
    // appearance preference the name looked up is "app.getAppearancePreference".
    if (ovapp::find_host_method("app.get" + suffix)) return;
    register_route("get" + suffix, ovapp::HostRouteMode::Call, std::move(get));
    register_route("set" + suffix, ovapp::HostRouteMode::Call, std::move(set));
    register_watch_route("watch" + suffix, watch);
}

}  // namespace

void register_appearance_preference_host_methods() {
    register_preference_routes("AppearancePreference", get_appearance_preference, set_appearance_preference,
                               start_appearance_watch);
}

void register_display_language_preference_host_methods() {
    register_preference_routes("DisplayLanguagePreference", get_display_language_preference,
                               set_display_language_preference, start_display_language_watch);
}

// The two registrations are independent and each checks for its own routes, so this may follow a
// call to either of them.
void register_preference_host_methods() {
    register_appearance_preference_host_methods();
    register_display_language_preference_host_methods();
}

}  // namespace orvane::service
