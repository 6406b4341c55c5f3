/*
 * Turns a script's banner calls into jobs for the blocking pool and turns their outcomes back into
 * promise results. The worker half reads and checks the arguments, replaces the script's id with a
 * key built from the caller's owner, and takes a ticket; the pooled half then runs in ticket
 * order, whichever pool thread starts first. A ticket is taken only once nothing is left to
 * refuse, so a rejected call leaves no gap that later tickets would wait on. Show and dismiss must
 * build the key the same way, or a dismissal would name another banner.
 */
#include "app/banner_members.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/banner_jobs.h"
#include "app/notification_key.h"
#include "app/promise_call.h"
#include "authorization/logic_route.h"
#include "calling_app.h"
#include "device/pooled_promise.h"
#include "device/script_args.h"
#include "orvane/base/text.h"
#include "orvane/base/uuid.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/core/app_display_icon.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/platform/banner_grants.h"

namespace orvane::logic {
namespace {

namespace pf = orvane::platform;
using device::conversion_error;

// Counted in Unicode scalar values, not bytes, so 64 accented letters still fit.
constexpr std::size_t kMaxIdChars = 64;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so each character counts
// once, by its lead byte: "é" is C3 A9 and gives 1.
std::size_t scalar_count(std::string_view utf8) {
    std::size_t count = 0;
    for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// Gives 0 to 15, or -1 for a character that is no hex digit, which parse_banner_background takes
// as a refusal.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Every field is optional so that checked_request can tell a missing value from an empty one: a
// missing id gets a generated one, an empty id is refused.
struct ShowOptions {
    std::optional<std::string> id, title, body, background;
    std::optional<std::vector<BannerAction>> actions;
    std::optional<double> timeout_ms;
};

// The checked request with the script's id as its key; the first refusal otherwise.
std::expected<pf::DesktopBannerRequest, ApiError> checked_request(ShowOptions o) {
    if (!o.title || o.title->empty()) return std::unexpected(js_error_invalid_arg("ov.host.banner.show title is required"));
    if (o.id) {
        const auto chars = scalar_count(*o.id);
        if (chars == 0 || chars > kMaxIdChars)
            return std::unexpected(
                js_error_invalid_arg(fmt::format("ov.host.banner.show id must be 1\u2013{} characters", kMaxIdChars)));
    }
    pf::DesktopBannerRequest request;
    if (o.actions) {
        if (o.actions->size() > 2)
            return std::unexpected(js_error_invalid_arg("ov.host.banner.show accepts at most two actions"));
        // Taken by non-const reference because the id and label are moved into the request. One
        // bad action refuses the whole banner.
        for (auto& a : *o.actions) {
            if (!a.id || a.id->empty()) return std::unexpected(js_error_invalid_arg("banner action id is required"));
            if (!a.label || a.label->empty())
                return std::unexpected(js_error_invalid_arg("banner action label is required"));
            // A missing style counts as "default"; the match is exact, so "Primary" is refused.
            const std::string style = a.style.value_or("default");
            pf::BannerActionKind kind;
            if (style == "default") kind = pf::BannerActionKind::Default;
            else if (style == "primary") kind = pf::BannerActionKind::Primary;
            else if (style == "destructive") kind = pf::BannerActionKind::Destructive;
            else
                return std::unexpected(js_error_invalid_arg(
                    "banner action style must be default, primary, or destructive (got " + style + ")"));
            request.actions.push_back({std::move(*a.id), std::move(*a.label), kind});
        }
    }
    if (o.timeout_ms) {
        const double t = *o.timeout_ms;
        // Negated so that NaN, for which every comparison is false, is refused along with the
        // negatives. Infinity passes and saturates below.
        if (!(t >= 0)) return std::unexpected(js_error_invalid_arg("ov.host.banner.show timeoutMs must be >= 0"));
        // Truncated toward zero, saturating at the largest count.
        constexpr double kTop = 18446744073709551616.0;  // 2^64
        // The range test comes before the cast because converting a double of 2^64 or more to a
        // 64-bit integer is undefined. 1500.9 becomes 1500, and 0.4 becomes 0.
        request.timeout_ms = t >= kTop ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t(std::trunc(t));
    }
    if (o.background) {
        auto parsed = parse_banner_background(*o.background);
        if (!parsed)
            return std::unexpected(
                js_error_invalid_arg("banner background must be system, light, dark, or #RGB/#RRGGBB/#RRGGBBAA"));
        request.background = *parsed;
    }
    // The generated id goes back to the script in the result, like one it chose itself.
    request.id = o.id ? std::move(*o.id) : base::uuid_v4();
    request.title = std::move(*o.title);
    request.body = o.body.value_or("");
    return request;
}

// Builds the value the promise fulfils with. Any event other than Action is reported as canceled
// with its reason; a Failed event does not get here, because start_show's completion rejects on it
// first.
vesk::Value show_result(const vesk::Context& context, const std::string& script_id, const pf::BannerEvent& event) {
    auto object = context.new_object();
    (void)object.set("id", context.string(script_id));
    if (event.kind == pf::BannerEvent::Kind::Action) {
        (void)object.set("status", context.string("ok"));
        (void)object.set("action", context.string(event.action_id));
    } else {
        (void)object.set("status", context.string("canceled"));
        (void)object.set("reason", context.string(pf::banner_event_reason(event.kind)));
    }
    return object;
}

// The label and icon a guest's banners carry.
pf::BannerOwner banner_source(const std::string& app_id, const std::shared_ptr<ovapp::OvApp>& app) {
    // The app id is the label to begin with and stays so when there is no live app object or its
    // display name is blank. The icon is looked up by id, so it does not depend on the app object.
    pf::BannerOwner owner{app_id, app_id, std::nullopt};
    if (app)
        if (auto name = ovapp::ovapp_display_name(*app); !base::is_blank(name)) owner.display_name = std::move(name);
    if (auto icon = ovapp::display_icon_path(ovapp::app_display_info(app_id))) owner.icon_path = std::filesystem::path(*icon);
    return owner;
}

using Started = std::expected<void, ApiError>;

// The worker half of show. Script values are read here, before the pool takes over, and the job
// carries only plain data.
Started start_show(const vesk::CallInfo& call, const vesk::PromiseCapability& capability,
                   const ovapp::bridge::HostCallContext& caller) {
    auto object = convert_object(call.arg(0));
    if (!object) return std::unexpected(conversion_error(object.error()));
    ShowOptions o;
    RecordReader reader(*object);
    reader.optional("id", "id", o.id, Converter<std::string>(convert_text))
        .optional("title", "title", o.title, Converter<std::string>(convert_text))
        .optional("body", "body", o.body, Converter<std::string>(convert_text))
        .optional("actions", "actions", o.actions,
                  Converter<std::vector<BannerAction>>([](const vesk::Value& v) {
                      return convert_list<BannerAction>(v, record_converter<BannerAction>(read_banner_action));
                  }))
        .optional("timeoutMs", "timeout_ms", o.timeout_ms, Converter<double>(convert_f64))
        .optional("background", "background", o.background, Converter<std::string>(convert_text));
    if (auto read = reader.finish(); !read) return std::unexpected(std::move(read.error()));
    auto request = checked_request(std::move(o));
    if (!request) return std::unexpected(std::move(request.error()));

    const auto owner = notification_owner(caller);
    // Copied before the key replaces it: the platform sees the key, while the script gets its own
    // id back.
    const std::string script_id = request->id;
    request->id = notification_key(owner, script_id);
    std::optional<pf::BannerOwner> source;
    std::uint64_t session = 0;
    // An owner means the caller is a guest app, which the std::get relies on: it throws if the
    // variant holds another caller. The session is kept now because the completion runs later,
    // without the caller at hand.
    if (owner) {
        auto app = calling_app(call.context);
        session = std::get<ovapp::bridge::AppCaller>(caller).session;
        source = banner_source(*owner, app ? *app : nullptr);
    }
    auto order = banner_order();
    // The ticket is taken on the worker, so tickets follow the order of the script's calls. Taken
    // inside the pooled job, they would follow the order in which pool threads happen to start.
    BannerShowJob job{std::move(*request), std::move(source), order->take_ticket()};
    // The job lambda is mutable because it moves the job out, and it shares ownership of the order
    // so that the order outlives the wait. The second lambda turns the event into the script's
    // result.
    device::run_pooled<pf::BannerEvent>(
        call.context, capability,
        [job = std::move(job), order = std::move(order)]() mutable { return run_banner_show_job(std::move(job), *order); },
        [owner, session, script_id](const vesk::Context& context, pf::BannerEvent event) -> vesk::Result<vesk::Value> {
            // Only a failure rejects the promise; a banner that was dismissed still fulfils it,
            // with status "canceled".
            if (event.kind == pf::BannerEvent::Kind::Failed)
                return std::unexpected(platform_error_to_js_error(event.error));
            // A guest that got an action may come forward once, shortly.
            if (event.kind == pf::BannerEvent::Kind::Action && owner) pf::record_banner_action_grant(*owner, session);
            return show_result(context, script_id, event);
        });
    return {};
}

// Fulfils with undefined once the queue call has been made.
Started start_dismiss(const vesk::CallInfo& call, const vesk::PromiseCapability& capability,
                      const ovapp::bridge::HostCallContext& caller) {
    auto id = convert_text(call.arg(0));
    if (!id) return std::unexpected(conversion_error(id.error()));
    if (id->empty()) return std::unexpected(js_error_invalid_arg("ov.host.banner.dismiss id must not be empty"));
    auto order = banner_order();
    // The ticket makes a dismissal wait for a show called just before it: with show on ticket 5
    // and dismiss on 6, the dismissal does not normally reach the queue before the banner was
    // requested.
    BannerDismissJob job{notification_key(notification_owner(caller), *id), order->take_ticket()};
    device::run_pooled<bool>(
        call.context, capability,
        [job = std::move(job), order = std::move(order)] {
            run_banner_dismiss_job(job, *order);
            return true;
        },
        [](const vesk::Context& context, bool) -> vesk::Result<vesk::Value> { return context.undefined(); });
    return {};
}

}  // namespace

// Keywords are matched first and exactly; anything else must be '#' followed by hex digits.
// Nothing is written to the result until all digits have been checked.
std::optional<pf::BannerBackground> parse_banner_background(std::string_view text) {
    text = base::trim_white_space(text);
    pf::BannerBackground b;
    if (text.empty() || text == "system") return b;
    if (text == "light") return b.kind = pf::BannerBackground::Kind::Light, b;
    if (text == "dark") return b.kind = pf::BannerBackground::Kind::Dark, b;
    if (!text.starts_with('#')) return std::nullopt;
    const auto digits = text.substr(1);
    // The four-digit form "#RGBA" is not accepted.
    if (digits.size() != 3 && digits.size() != 6 && digits.size() != 8) return std::nullopt;
    std::vector<int> d;
    for (const char c : digits) {
        const int v = hex_digit(c);
        if (v < 0) return std::nullopt;
        d.push_back(v);
    }
    // Alpha starts opaque, and only the eight-digit form overwrites it.
    std::uint8_t channel[4] = {0, 0, 0, 255};
    // A single digit stands for itself doubled, hence times 17: 'f' gives 255 and '8' gives 136
    // (0x88). Longer forms take digits in pairs, so "#3366cc80" gives 51, 102, 204 and alpha 128.
    if (d.size() == 3)
        for (std::size_t i = 0; i < 3; ++i) channel[i] = std::uint8_t(d[i] * 17);
    else
        for (std::size_t i = 0; i < d.size() / 2; ++i) channel[i] = std::uint8_t(d[2 * i] * 16 + d[2 * i + 1]);
    b.kind = pf::BannerBackground::Kind::Custom;
    b.red = channel[0], b.green = channel[1], b.blue = channel[2], b.alpha = channel[3];
    return b;
}

void register_banner_operations() {
    register_ov_operation("host.banner.show", [](const vesk::CallInfo& call) {
        return promise_call(call, [&](const auto& capability, const auto& caller) { return start_show(call, capability, caller); });
    });
    register_ov_operation("host.banner.dismiss", [](const vesk::CallInfo& call) {
        return promise_call(call, [&](const auto& capability, const auto& caller) { return start_dismiss(call, capability, caller); });
    });
}

}  // namespace orvane::logic
