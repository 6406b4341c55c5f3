// ov.showToast, ov.hideToast and a toast's dismiss. The page times the toast;
// the host only keeps, per logic context, which toast was shown last, so a
// dismiss meant for an older one does not hide the newest.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "calling_app.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "surface/open_surface.h"
#include "ui/dialogs.h"
#include "ui/view_calls.h"

namespace orvane::logic::ui {
namespace {

constexpr DialogTexts kToastTexts{"OvApp is closed; toast suppressed", "WebView toast failed: "};
constexpr DialogTexts kHideTexts{"OvApp is closed; hideToast suppressed", "WebView hideToast failed: "};
constexpr std::string_view kShowToast = "ui.showToast";
constexpr std::string_view kHideToast = "ui.hideToast";

// The generation of the toast shown last from this context.
struct ToastState {
    std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
};

struct ToastOptions {
    std::string title;
    std::optional<std::string> icon;
    std::optional<std::string> image;
    std::optional<double> duration_ms;
    std::optional<bool> mask;
    std::optional<std::string> position;
};

nlohmann::ordered_json toast_params(const ToastOptions& options) {
    nlohmann::ordered_json params;
    params["title"] = options.title;
    params["icon"] = options.icon.value_or("none");
    params["image"] = options.image ? nlohmann::ordered_json(*options.image) : nlohmann::ordered_json(nullptr);
    const double duration = options.duration_ms.value_or(1500);
    // A whole number of milliseconds goes as an integer, as the script wrote it.
    if (!std::isfinite(duration)) params["duration"] = nullptr;
    else if (duration == std::trunc(duration) && std::abs(duration) < 9.0e15) params["duration"] = static_cast<std::int64_t>(duration);
    else params["duration"] = duration;
    params["mask"] = options.mask.value_or(false);
    params["position"] = options.position.value_or("center");
    return params;
}

asio::awaitable<std::expected<void, ApiError>> hide_toast(vesk::Context context) {
    auto app = calling_app(context);
    if (!app) co_return std::unexpected(std::move(app.error()));
    auto reply = co_await dialog_view_call(*app, kHideTexts, std::string(kHideToast), std::nullopt);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (auto unit = decode_unit_reply(kHideToast, *reply); !unit)
        co_return std::unexpected(dialog_failure(kHideTexts, unit.error()));
    co_return std::expected<void, ApiError>{};
}

asio::awaitable<std::expected<vesk::Value, ApiError>> hidden(vesk::Context context) {
    auto done = co_await hide_toast(context);
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_return context.undefined();
}

// `dismiss` hides only while its toast is still the latest; afterwards, and
// after a later toast, it resolves without a call.
vesk::Value toast_handle(const vesk::Context& context, std::shared_ptr<std::atomic<std::uint64_t>> generation,
                         std::uint64_t mine) {
    auto handle = context.new_object();
    auto dismiss = context.new_function(
        "dismiss", 0, [generation, mine](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
            auto expected = mine;
            if (!generation->compare_exchange_strong(expected, mine + 1)) {
                auto capability = call.context.new_promise();
                if (!capability) return std::unexpected(std::move(capability.error()));
                (void)capability->resolve(call.context.undefined());
                return capability->promise;
            }
            return surface::settle_with(call.context, hidden(call.context));
        });
    (void)handle.set("dismiss", std::move(dismiss));
    return handle;
}

asio::awaitable<std::expected<vesk::Value, ApiError>> show_toast(vesk::Context context, ToastOptions options,
                                                                  std::shared_ptr<std::atomic<std::uint64_t>> generation) {
    const auto mine = generation->fetch_add(1) + 1;
    auto failed = [&](ApiError error) {
        // Put the counter back only when no later toast started meanwhile.
        auto expected = mine;
        (void)generation->compare_exchange_strong(expected, mine - 1);
        return std::unexpected(std::move(error));
    };
    auto app = calling_app(context);
    if (!app) co_return failed(std::move(app.error()));
    std::optional<nlohmann::ordered_json> params = toast_params(options);
    auto reply = co_await dialog_view_call(*app, kToastTexts, std::string(kShowToast), std::move(params));
    if (!reply) co_return failed(std::move(reply.error()));
    if (auto unit = decode_unit_reply(kShowToast, *reply); !unit)
        co_return failed(dialog_failure(kToastTexts, unit.error()));
    co_return toast_handle(context, generation, mine);
}

vesk::Result<vesk::Value> show_toast_member(const vesk::CallInfo& call) {
    auto object = dialog_options(call.arg(0));
    if (!object) return std::unexpected(std::move(object.error()));
    ToastOptions options;
    auto done = RecordReader(*object)
                    .required<std::string>("title", "title", options.title, convert_text)
                    .optional<std::string>("icon", "icon", options.icon, convert_text)
                    .optional<std::string>("image", "image", options.image, convert_text)
                    .optional<double>("durationMs", "duration", options.duration_ms, convert_f64)
                    .optional<bool>("mask", "mask", options.mask, convert_bool)
                    .optional<std::string>("position", "position", options.position, convert_text)
                    .finish();
    if (!done) return std::unexpected(std::move(done.error()));
    auto& store = call.context.store();
    if (store.closed()) return std::unexpected(vesk::host_error("E_INVALID_STATE", "the context is being torn down"));
    auto state = store.get_or_emplace<ToastState>();
    return surface::settle_with(call.context, show_toast(call.context, std::move(options), state->generation));
}

}  // namespace

void register_toast_operations() {
    register_ov_operation("showToast", show_toast_member);
    register_ov_operation("hideToast",
                          [](const vesk::CallInfo& call) { return surface::settle_with(call.context, hidden(call.context)); });
}

}  // namespace orvane::logic::ui
