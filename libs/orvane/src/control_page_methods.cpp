// The mini-app page methods of the control channel and the navigation
// operations beneath "ovapp.nav." (see control_page_methods.h).
#include "control_page_methods.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "control_page_lookups.h"
#include "orvane/base/base64url.h"
#include "orvane/base/text.h"
#include "orvane/control_runtime/argument_records.h"
#include "orvane/ovapp/bridge/navigation_routes.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/common/first_of.h"
#include "orvane/ovapp/core/open_requests.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/instance/automation_lookups.h"
#include "orvane/ovapp/instance/page_listing.h"
#include "orvane/ovapp/session/leave_guard.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/page_navigation.h"
#include "orvane/webview/input.h"
#include "orvane/webview/session.h"

namespace orvane::host::control_pages {
namespace {

using namespace std::chrono_literals;
using control::Json;
using control::JsonValue;
using cr::HandlerOutput;
namespace args_ns = cr::ovapp_args;

template <class T>
using Step = std::expected<T, cr::MethodError>;

constexpr auto kPollInterval = 50ms;
constexpr auto kRuntimeReadyWait = 15s;
// Where a page evaluation's deadline cannot be represented: 30 years on.
constexpr auto kEvalSaturatedLimit = std::chrono::seconds(946'080'000);
constexpr std::uint64_t kDefaultTimeoutMs = 5000;
constexpr std::uint64_t kProbeTextLimit = 4096;

Json ordered(const nlohmann::json& value) {
    return Json::parse(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), nullptr, false);
}

// Our scripts hand their value back as JSON text so that its keys keep their order.
Json ordered_from_text(const nlohmann::json& value) {
    if (value.is_string()) {
        auto parsed = Json::parse(value.get<std::string>(), nullptr, false);
        if (!parsed.is_discarded()) return parsed;
    }
    return ordered(value);
}

std::string string_literal(std::string_view text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---- page records -----------------------------------------------------------

Step<cr::OvAppDevPageInfo> resolve_action_target(const std::optional<std::string>& appid,
                                                 const std::optional<std::string>& page) {
    auto app = resolve_control_app(appid.value_or("current"));
    if (!app) return std::unexpected(cr::method_error(std::move(app.error())));
    auto target = resolve_control_page(**app, page);
    if (!target) return std::unexpected(cr::method_error(std::move(target.error())));
    return page_dev_info(**app, *target->page, std::move(target->name));
}

HandlerOutput record_answer(Step<cr::OvAppDevPageInfo> record) {
    if (!record) return std::unexpected(std::move(record.error()));
    return cr::to_json(*record);
}

JsonValue page_action_result(std::string_view action, const cr::OvAppDevPageInfo& page) {
    Json out = Json::object();
    out["ok"] = true;
    out["action"] = action;
    out["page"] = cr::to_json(page).get();
    return JsonValue(std::move(out));
}

// ---- the page wait ------------------------------------------------------------

using cr::ElementState;

struct PageWaitRequest {
    std::optional<std::uint64_t> index;
    cr::StepDuration timeout;
    std::optional<std::string> appid;
    std::optional<std::string> page;
    std::optional<std::string> selector;
    ElementState state = ElementState::Ready;
};

bool key_true(const Json& record, const char* key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_boolean() && found->get<bool>();
}

bool element_satisfies(ElementState state, const Json& element) {
    const bool exists = key_true(element, "exists");
    switch (state) {
        case ElementState::Attached: return exists;
        case ElementState::Detached: return !exists;
        case ElementState::Visible: return exists && key_true(element, "visible");
        case ElementState::Hidden: return exists && !key_true(element, "visible");
        case ElementState::Enabled: return exists && key_true(element, "enabled");
        case ElementState::Editable: return exists && key_true(element, "editable");
        case ElementState::Ready: break;
    }
    return false;
}

std::shared_ptr<ovapp::PageInstance> page_by_path(const ovapp::OvApp& app, const std::string& path) {
    if (auto page = ovapp::find_page_instance(app, path)) return page;
    return ovapp::find_page_instance_by_path(app, path);
}

asio::awaitable<Step<JsonValue>> wait_for_page_state(PageWaitRequest request, cr::StepClock clock) {
    auto app = require_running_ovapp(request.appid.value_or("current"));
    if (!app) co_return std::unexpected(cr::method_error(std::move(app.error())));
    auto target = resolve_control_page(**app, request.page);
    if (!target) co_return std::unexpected(cr::method_error(std::move(target.error())));
    auto selector = request.selector;
    if (selector && selector->empty()) selector.reset();
    const auto state_name = cr::element_state_name(request.state);
    std::string probe;
    if (request.state == ElementState::Ready) {
        if (selector) co_return std::unexpected(cr::method_error(std::string("a selector cannot be combined with --state ready")));
    } else {
        if (!selector) co_return std::unexpected(cr::method_error(fmt::format("--state {} needs a selector", state_name)));
        auto script = build_element_query_script(*selector, request.index, false, kProbeTextLimit);
        if (!script) co_return std::unexpected(cr::method_error(std::move(script.error())));
        probe = std::move(*script);
    }
    const auto deadline = cr::checked_deadline(clock(), request.timeout);
    if (!deadline) co_return std::unexpected(cr::method_error(std::string("page wait timeout is too large")));
    const std::string path = target->page->path;
    std::optional<Json> last_element;
    std::optional<std::string> last_error;
    for (;;) {
        auto page = page_by_path(**app, path);
        if (!page) co_return std::unexpected(cr::method_error(fmt::format("page instance {} was disposed before wait completed", path)));
        auto status = ovapp::page_status_snapshot(*page);
        if (status.webview_error)
            co_return std::unexpected(cr::method_error("page WebView failed before wait completed: " + *status.webview_error));
        std::optional<Json> element;
        bool satisfied = false;
        if (request.state == ElementState::Ready) {
            satisfied = page_ready(*page);
        } else if (auto view = live_page_webview(*page)) {
            // The probe races the time left: a page that blocks its main
            // thread must not hold the wait past its own deadline.
            const auto left = std::max<std::chrono::steady_clock::duration>(*deadline - clock(), 0ns);
            std::optional<webview::EvalResult> answer;
            // A probe cut off by the deadline answers nothing (its own time-out text is not the page's).
            if (!co_await ovapp::finishes_within(ovapp::result_into(view->evaluate_script(probe), answer), left))
                answer.reset();
            if (answer && !*answer) {
                auto text = webview::to_string(answer->error());
                if (base::ascii_lower(text).find("invalid selector") != std::string::npos)
                    co_return std::unexpected(cr::method_error(std::move(text)));
                last_error = std::move(text);
            } else if (answer) {
                auto record = ordered_from_text(**answer);
                if (element_satisfies(request.state, record)) {
                    satisfied = true;
                    element = std::move(record);
                } else {
                    last_element = std::move(record);
                    last_error.reset();
                }
            }
        }
        if (satisfied) {
            Json out = Json::object();
            out["state"] = state_name;
            out["selector"] = selector ? Json(*selector) : Json(nullptr);
            out["page"] = cr::to_json(page_dev_info(**app, *page, target->name)).get();
            if (element) out["element"] = std::move(*element);
            co_return JsonValue(std::move(out));
        }
        const auto now = clock();
        if (now >= *deadline) {
            auto text = fmt::format("timed out after {}ms waiting for page {}", cr::whole_millis(request.timeout), path);
            if (selector) text += " selector " + string_literal(*selector);
            text += fmt::format(" to become {}", state_name);
            if (last_error) text += "; last evaluation error: " + *last_error;
            else if (last_element) text += "; last element state: " + last_element->dump();
            co_return std::unexpected(cr::method_error(std::move(text)));
        }
        co_await cr::sleep_on_step(std::min<std::chrono::steady_clock::duration>(*deadline - now, kPollInterval));
    }
}

// ---- development-tool operations -------------------------------------------------

asio::awaitable<Step<nlohmann::json>> eval_in_page(std::shared_ptr<ovapp::OvApp> app, std::optional<std::string> page,
                                                   std::string script) {
    auto view = page_webview_for_control(*app, page);
    if (!view) co_return std::unexpected(cr::method_error(std::move(view.error())));
    auto value = co_await (*view)->evaluate_script(std::move(script));
    if (!value) co_return std::unexpected(cr::method_error(webview::to_string(value.error())));
    co_return std::move(*value);
}

asio::awaitable<Step<nlohmann::json>> eval_body(std::optional<std::string> appid, std::optional<std::string> page,
                                                std::string js) {
    auto app = resolve_control_app(appid.value_or("current"));
    if (!app) co_return std::unexpected(cr::method_error(std::move(app.error())));
    co_return co_await eval_in_page(std::move(*app), std::move(page), std::move(js));
}

asio::awaitable<Step<JsonValue>> eval_page_with_timeout(std::optional<std::string> appid,
                                                        std::optional<std::string> page, std::string js,
                                                        cr::StepDuration timeout) {
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = cr::checked_deadline(now, timeout).value_or(now + kEvalSaturatedLimit);
    std::optional<Step<nlohmann::json>> out;
    const bool finished = co_await ovapp::finishes_within(
        ovapp::result_into(eval_body(std::move(appid), std::move(page), std::move(js)), out), deadline - now);
    if (!finished || !out) co_return std::unexpected(cr::method_error(fmt::format("ovapp page eval timed out after {}ms", cr::whole_millis(timeout))));
    if (!*out) co_return std::unexpected(std::move(out->error()));
    co_return JsonValue(ordered(**out));
}

struct QueryRequest {
    std::optional<std::string> appid;
    std::optional<std::string> page;
    std::string selector;
    std::optional<std::uint64_t> index;
    bool all = false;
    std::optional<std::uint64_t> max_text;
};

asio::awaitable<Step<JsonValue>> query_page(QueryRequest request) {
    auto app = resolve_control_app(request.appid.value_or("current"));
    if (!app) co_return std::unexpected(cr::method_error(std::move(app.error())));
    auto script = build_element_query_script(request.selector, request.index, request.all, request.max_text);
    if (!script) co_return std::unexpected(cr::method_error(std::move(script.error())));
    auto value = co_await eval_in_page(std::move(*app), std::move(request.page), std::move(*script));
    if (!value) co_return std::unexpected(std::move(value.error()));
    co_return JsonValue(ordered_from_text(*value));
}

using InputStep = std::function<asio::awaitable<webview::InputResult>(webview::WebViewAddress)>;

// The input operations' common steps: the app, the page's web view, the
// web-view operation, its error's display text.
asio::awaitable<Step<std::monostate>> run_page_input(std::optional<std::string> appid, std::optional<std::string> page,
                                                     InputStep input) {
    auto app = resolve_control_app(appid.value_or("current"));
    if (!app) co_return std::unexpected(cr::method_error(std::move(app.error())));
    auto view = page_webview_for_control(**app, page);
    if (!view) co_return std::unexpected(cr::method_error(std::move(view.error())));
    auto done = co_await input((*view)->address());
    if (!done) co_return std::unexpected(cr::method_error(webview::to_string(done.error())));
    co_return std::monostate{};
}

struct Screenshot {
    cr::OvAppDevPageInfo page;
    std::vector<std::uint8_t> png;
};

asio::awaitable<Step<Screenshot>> capture_page_screenshot(std::optional<std::string> appid,
                                                          std::optional<std::string> page) {
    auto app = require_running_ovapp(appid.value_or("current"));
    if (!app) co_return std::unexpected(cr::method_error(std::move(app.error())));
    auto target = resolve_control_page(**app, page);
    if (!target) co_return std::unexpected(cr::method_error(std::move(target.error())));
    auto record = page_dev_info(**app, *target->page, target->name);
    auto view = live_page_webview(*target->page);
    if (!view) co_return std::unexpected(cr::method_error(std::string("page WebView is not ready")));
    auto png = co_await view->screenshot();
    if (!png) co_return std::unexpected(cr::method_error(to_string(png.error())));
    co_return Screenshot{std::move(record), std::move(*png)};
}

// Width and height from a PNG's IHDR chunk; none unless the data holds at
// least 24 bytes, the signature and "IHDR" at bytes 12 to 15.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_header_size(const std::vector<std::uint8_t>& png) {
    constexpr std::array<std::uint8_t, 8> kSignature = {137, 80, 78, 71, 13, 10, 26, 10};
    if (png.size() < 24 || !std::equal(kSignature.begin(), kSignature.end(), png.begin())) return std::nullopt;
    if (png[12] != 'I' || png[13] != 'H' || png[14] != 'D' || png[15] != 'R') return std::nullopt;
    auto be32 = [&](std::size_t at) {
        return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 |
               std::uint32_t{png[at + 3]};
    };
    return std::pair{be32(16), be32(20)};
}

JsonValue screenshot_answer(const Screenshot& shot) {
    Json out = Json::object();
    out["appid"] = shot.page.appid;
    out["page"] = shot.page.name;
    out["path"] = shot.page.path;
    out["instance_id"] = shot.page.instance_id;
    out["target"] = "page";
    out["kind"] = "screenshot";
    out["coordinate_space"] = "css_pixels";
    out["format"] = "png";
    if (auto size = png_header_size(shot.png)) {
        out["width"] = size->first;
        out["height"] = size->second;
    }
    out["size_bytes"] = shot.png.size();
    out["image"] = Json{{"mime", "image/png"}, {"encoding", "base64"}, {"data", base::base64_encode(shot.png)}};
    return JsonValue(std::move(out));
}

// ---- the methods ----------------------------------------------------------------

template <class T>
Step<T> run_step(std::function<asio::awaitable<Step<T>>()> step) {
    return cr::block_on_current_thread<T>(std::move(step));
}

HandlerOutput value_answer(Step<JsonValue> value) {
    if (!value) return std::unexpected(std::move(value.error()));
    return std::move(*value);
}

// Input methods: the target's record first (no runtime without one), then the input.
HandlerOutput input_answer(std::string_view action, const std::optional<std::string>& appid,
                           const std::optional<std::string>& page, InputStep input) {
    auto target = resolve_action_target(appid, page);
    if (!target) return std::unexpected(std::move(target.error()));
    auto done = run_step<std::monostate>([&] { return run_page_input(appid, page, std::move(input)); });
    if (!done) return std::unexpected(std::move(done.error()));
    return page_action_result(action, *target);
}

HandlerOutput serve_page_method(std::string_view method, const std::optional<JsonValue>& params) {
    auto bad = [&](const std::string& message) { return HandlerOutput(std::unexpected(cr::invalid_args_error(method, message))); };
    if (method == "ovapp.page.current") {
        auto args = args_ns::decode_page_target_args(params);
        if (!args) return bad(args.error().message);
        return record_answer(resolve_action_target(args->appid, std::nullopt));
    }
    if (method == "ovapp.page.list") {
        auto args = args_ns::decode_page_list_args(params);
        if (!args) return bad(args.error().message);
        auto app = require_running_ovapp(args->appid.value_or("current"));
        if (!app) return std::unexpected(cr::method_error(std::move(app.error())));
        return page_list_answer(**app);
    }
    if (method == "ovapp.page.info") {
        auto args = args_ns::decode_page_target_args(params);
        if (!args) return bad(args.error().message);
        return record_answer(resolve_action_target(args->appid, args->page));
    }
    if (method == "ovapp.page.wait") {
        auto args = args_ns::decode_page_wait_args(params);
        if (!args) return bad(args.error().message);
        PageWaitRequest request{args->index, cr::duration_from_millis(args->timeout_ms.value_or(kDefaultTimeoutMs)),
                                args->appid, args->page, args->selector,
                                args->state.value_or(args->selector ? ElementState::Attached : ElementState::Ready)};
        return value_answer(
            run_step<JsonValue>([&] { return wait_for_page_state(std::move(request), cr::system_step_clock()); }));
    }
    if (method == "ovapp.page.eval") {
        auto args = args_ns::decode_page_eval_args(params);
        if (!args) return bad(args.error().message);
        const auto timeout = cr::duration_from_millis(args->timeout_ms.value_or(kDefaultTimeoutMs));
        auto value = run_step<JsonValue>([&] {
            return eval_page_with_timeout(std::move(args->appid), std::move(args->page), std::move(args->js), timeout);
        });
        if (!value) return std::unexpected(std::move(value.error()));
        return JsonValue(Json{{"value", std::move(value->get())}});
    }
    if (method == "ovapp.page.query") {
        auto args = args_ns::decode_query_args(params);
        if (!args) return bad(args.error().message);
        std::optional<std::uint64_t> limit = args->max_text;
        if (!limit && !args->full) limit = kProbeTextLimit;
        QueryRequest request{std::move(args->appid), std::move(args->page), std::move(args->selector), args->index,
                             args->all, limit};
        return value_answer(run_step<JsonValue>([&] { return query_page(std::move(request)); }));
    }
    if (method == "ovapp.page.click" || method == "ovapp.page.scroll_to") {
        auto args = args_ns::decode_selector_action_args(params);
        if (!args) return bad(args.error().message);
        const bool click = method == "ovapp.page.click";
        return input_answer(click ? "click" : "scroll_to", args->appid, args->page,
                            [click, selector = args->selector, index = args->index](webview::WebViewAddress view) {
                                return click ? webview::click(std::move(view), selector, index, false)
                                             : webview::scroll_to(std::move(view), selector, index);
                            });
    }
    if (method == "ovapp.page.type" || method == "ovapp.page.fill") {
        auto args = args_ns::decode_text_action_args(params);
        if (!args) return bad(args.error().message);
        const bool type = method == "ovapp.page.type";
        return input_answer(type ? "type" : "fill", args->appid, args->page,
                            [type, selector = args->selector, index = args->index,
                             text = args->text](webview::WebViewAddress view) {
                                return type ? webview::type_text(std::move(view), selector, index, text, false)
                                            : webview::fill(std::move(view), selector, index, text, false);
                            });
    }
    if (method == "ovapp.page.press") {
        auto args = args_ns::decode_press_args(params);
        if (!args) return bad(args.error().message);
        return input_answer("press", args->appid, args->page,
                            [key = args->key, selector = args->selector, index = args->index](webview::WebViewAddress view) {
                                return webview::press(std::move(view), key, selector, index);
                            });
    }
    if (method == "ovapp.page.scroll") {
        auto args = args_ns::decode_page_scroll_args(params);
        if (!args) return bad(args.error().message);
        return input_answer("scroll", args->appid, args->page, [dx = args->dx, dy = args->dy](webview::WebViewAddress view) {
            return webview::scroll_by(std::move(view), dx, dy);
        });
    }
    if (method == "ovapp.page.back") {
        auto args = args_ns::decode_back_args(params);
        if (!args) return bad(args.error().message);
        auto page = run_step<cr::OvAppDevPageInfo>(
            [&] { return navigate_ovapp_back(args->appid, args->delta.value_or(1), cr::system_step_clock()); });
        if (!page) return std::unexpected(std::move(page.error()));
        return page_action_result("back", *page);
    }
    if (method == "ovapp.page.screenshot") {
        auto args = args_ns::decode_page_target_args(params);
        if (!args) return bad(args.error().message);
        auto shot = run_step<Screenshot>([&] { return capture_page_screenshot(args->appid, args->page); });
        if (!shot) return std::unexpected(std::move(shot.error()));
        return screenshot_answer(*shot);
    }
    return std::unexpected(cr::method_error(fmt::format("unknown ovapp page handler: {}", method)));
}

// ---- navigation -------------------------------------------------------------------

ovapp::NavigationKind navigation_kind(cr::PageNavKind kind) {
    switch (kind) {
        case cr::PageNavKind::Redirect: return ovapp::NavigationKind::RedirectTo;
        case cr::PageNavKind::SwitchTab: return ovapp::NavigationKind::SwitchTab;
        case cr::PageNavKind::Relaunch: return ovapp::NavigationKind::ReLaunch;
        case cr::PageNavKind::To: break;
    }
    return ovapp::NavigationKind::NavigateTo;
}

bool route_is_tab_page(const ovapp::OvApp& app, std::string_view route) {
    auto bar = ovapp::current_tab_bar(app);
    if (!bar) return false;
    const auto key = ovapp::tab_route_key(route);
    for (const auto& item : bar->items) {
        if (ovapp::tab_route_key(item.page_path.empty() ? item.page : item.page_path) == key) return true;
    }
    return false;
}

}  // namespace

cr::HandlerResult ovapp_page_method(std::string_view method, std::optional<control::JsonValue> params) {
    return serve_page_method(method, params);
}

asio::awaitable<std::expected<JsonValue, cr::MethodError>> wait_page_ready(std::string appid, std::string path,
                                                                       cr::StepDuration timeout, cr::StepClock clock) {
    PageWaitRequest request;
    request.timeout = timeout;
    request.appid = std::move(appid);
    request.page = std::move(path);
    co_return co_await wait_for_page_state(std::move(request), std::move(clock));
}

asio::awaitable<PageAnswer> wait_page_runtime_ready(std::shared_ptr<ovapp::OvApp> app,
                                                    std::shared_ptr<ovapp::PageInstance> page,
                                                    std::optional<std::string> name, cr::StepClock clock) {
    const auto deadline = clock() + kRuntimeReadyWait;
    const std::string id = page->instance_id;
    for (;;) {
        auto status = ovapp::page_status_snapshot(*page);
        if (status.webview_error)
            co_return std::unexpected(cr::method_error("page WebView failed before runtime became ready: " + *status.webview_error));
        if (page_ready(*page)) break;
        if (!ovapp::find_page_instance(*app, id)) {
            co_return std::unexpected(cr::method_error(
                fmt::format("page instance {} ({}) was disposed before runtime became ready; current page is {}", id,
                            page->path, ovapp::current_page_path(*app).value_or("none"))));
        }
        const auto now = clock();
        if (now >= deadline) {
            co_return std::unexpected(cr::method_error(fmt::format(
                "timed out after {}ms waiting for page {} to become ready",
                std::chrono::duration_cast<std::chrono::milliseconds>(kRuntimeReadyWait).count(), id)));
        }
        co_await cr::sleep_on_step(std::min<std::chrono::steady_clock::duration>(deadline - now, kPollInterval));
    }
    co_return page_dev_info(*app, *page, std::move(name));
}

asio::awaitable<PageAnswer> navigate_ovapp_page(std::optional<std::string> appid, std::string page,
                                                std::optional<control::JsonValue> query, cr::PageNavKind kind,
                                                cr::StepClock clock) {
    auto app = resolve_control_app(appid.value_or("current"));
    if (!app) co_return std::unexpected(cr::method_error(std::move(app.error())));
    const std::string name(base::trim_white_space(page));
    if (name.empty()) co_return std::unexpected(cr::method_error(std::string("page name is required")));
    auto path = ovapp::resolve_page_path(**app, name);
    if (!path) co_return std::unexpected(cr::method_error(ovapp::unknown_page_name_message(**app, name)));
    std::string route = *path;
    if (query) {
        auto built = ovapp::query_pairs_from_json(route, nlohmann::json::parse(query->get().dump(), nullptr, false));
        if (!built) co_return std::unexpected(cr::method_error(std::move(built.error().message)));
        route = std::move(*built);
    }
    if (kind == cr::PageNavKind::Redirect && route_is_tab_page(**app, route))
        co_return std::unexpected(cr::method_error(std::string("redirectTo cannot navigate to a tabBar page")));
    if (auto known = ovapp::open_route(**app, route); !known) co_return std::unexpected(cr::method_error(ovapp::to_string(known.error())));
    std::shared_ptr<ovapp::PageInstance> from;
    if (auto current = ovapp::current_page_path(**app)) {
        from = ovapp::find_page_instance_by_path(**app, *current);
        if (!from) co_return std::unexpected(cr::method_error(std::string("current page not found")));
    } else if (kind == cr::PageNavKind::Relaunch) {
        from = ovapp::open_page_instance(*app, route);
    }
    if (!from) co_return std::unexpected(cr::method_error(std::string("no current page")));
    auto arrived = ovapp::navigate_page_host(*app, from, route, navigation_kind(kind));
    if (!arrived) co_return std::unexpected(cr::method_error(ovapp::to_string(arrived.error())));
    auto arrived_name = page_name_for_route(**app, (*arrived)->path);
    co_return co_await wait_page_runtime_ready(*app, *arrived, std::move(arrived_name), std::move(clock));
}

asio::awaitable<PageAnswer> navigate_ovapp_back(std::optional<std::string> appid, std::uint32_t delta,
                                                cr::StepClock clock) {
    auto app = resolve_control_app(appid.value_or("current"));
    if (!app) co_return std::unexpected(cr::method_error(std::move(app.error())));
    auto current = ovapp::current_page_instance(**app);
    if (!current) co_return std::unexpected(cr::method_error(ovapp::to_string(current.error())));
    if (auto popped = ovapp::page_stack_pop(*current, delta); !popped)
        co_return std::unexpected(cr::method_error(ovapp::to_string(popped.error())));
    auto now_current = resolve_control_page(**app, std::nullopt);
    if (!now_current) co_return std::unexpected(cr::method_error(std::move(now_current.error())));
    co_return co_await wait_page_runtime_ready(*app, std::move(now_current->page), std::move(now_current->name),
                                               std::move(clock));
}

PageAnswer navigate_for_router(cr::PageNavKind kind, const cr::ovapp_args::PageNavArgs& args) {
    return run_step<cr::OvAppDevPageInfo>(
        [&] { return navigate_ovapp_page(args.appid, args.page, args.query, kind, cr::system_step_clock()); });
}

PageAnswer navigate_back_for_router(std::optional<std::string> appid, std::uint32_t delta) {
    return run_step<cr::OvAppDevPageInfo>(
        [&] { return navigate_ovapp_back(std::move(appid), delta, cr::system_step_clock()); });
}

}  // namespace orvane::host::control_pages
