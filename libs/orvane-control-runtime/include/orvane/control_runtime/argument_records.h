#pragma once
// The parameter records of the control methods: desktop input (app.mouse,
// app.keyboard, app.screenshot, app.focus), the browser methods, and the app,
// runner and mini-app methods. Records of different methods that share a name
// live in the namespaces browser_args and ovapp_args.
//
// Every decode_* takes the request's params (absent, or JSON null, read as an
// empty object) and gives the record or an ArgsError with the decoding
// message; the methods report that as "invalid args for <method>: <message>"
// (invalid_args).
//
// Pure functions; any thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/control/messages.h"
#include "orvane/control_runtime/choice_records.h"

namespace orvane::control_runtime {

using Params = std::optional<control::JsonValue>;

// Params that do not decode as the method's record. The message is the
// reader's, sent back as written.
struct ArgsError {
    enum class Kind : std::uint8_t { InvalidArgs };
    Kind kind = Kind::InvalidArgs;
    std::string message;
    friend bool operator==(const ArgsError&, const ArgsError&) = default;
};

template <class T>
using Decoded = std::expected<T, ArgsError>;

// "invalid args for {method}: {message}".
std::string invalid_args(std::string_view method, std::string_view message);

// ---- desktop input ----------------------------------------------------------

enum class MouseButton : std::uint8_t { Left, Right, Middle };
enum class KeyModifier : std::uint8_t { Command, Shift, Option, Control };

std::string_view mouse_button_name(MouseButton b);
json::Result<MouseButton> read_mouse_button(json::Reader& r);

struct AppMouseAction {
    enum class Kind : std::uint8_t { Move, Down, Up, Click, Drag, Scroll };
    Kind kind = Kind::Move;
    double x = 0, y = 0;                              // Move, Down, Up, Click, Scroll
    double from_x = 0, from_y = 0, to_x = 0, to_y = 0;  // Drag
    double dx = 0, dy = 0;                            // Scroll
    MouseButton button = MouseButton::Left;           // Down, Up, Click, Drag
    std::uint8_t click_count = 1;                     // Click
    friend bool operator==(const AppMouseAction&, const AppMouseAction&) = default;
};

struct AppKeyboardAction {
    enum class Kind : std::uint8_t { Type, Press };
    Kind kind = Kind::Type;
    std::string text;  // the text (Type) or the key (Press)
    std::vector<KeyModifier> modifiers;
    friend bool operator==(const AppKeyboardAction&, const AppKeyboardAction&) = default;
};

struct AppMouseRequest {
    std::optional<std::string> window_id;
    AppMouseAction action;
};
struct AppKeyboardRequest {
    std::optional<std::string> window_id;
    AppKeyboardAction action;
};
struct AppScreenshotArgs {
    std::optional<std::string> window_id;
};

json::Result<AppMouseAction> read_app_mouse_action(json::Reader& r);
json::Result<AppKeyboardAction> read_app_keyboard_action(json::Reader& r);
Decoded<AppMouseRequest> decode_app_mouse_request(const Params& params);
Decoded<AppKeyboardRequest> decode_app_keyboard_request(const Params& params);
Decoded<AppScreenshotArgs> decode_app_screenshot_args(const Params& params);

// ---- browser methods --------------------------------------------------------

namespace browser_args {

struct EmptyArgs {};
struct TabArgs {
    std::string tab_id;
};
struct OpenArgs {
    std::string url;
    std::optional<std::string> tab_id;
    std::optional<OpenPlacement> placement;
    std::optional<std::string> owner;
};
struct UserAgentSetArgs {
    std::string user_agent;
    bool reload = false;
};
struct UserAgentResetArgs {
    bool reload = false;
};
struct EvalArgs {
    std::string tab_id;
    std::string js;
    bool wait_navigation = false;
    bool complete = false;
    std::optional<std::uint64_t> timeout_ms;
};
struct SelectorArgs {
    std::string tab_id;
    std::string selector;
    std::optional<std::uint64_t> max_text;
    bool full = false;
};
struct WaitArgs {
    std::string tab_id;
    BrowserWaitCondition condition;
    std::optional<std::uint64_t> timeout_ms;
};
struct WaitUrlArgs {
    std::string tab_id;
    std::optional<std::string> url;
    std::optional<std::string> contains;
    std::optional<std::uint64_t> timeout_ms;
};
struct WaitNavigationArgs {
    std::string tab_id;
    std::optional<std::string> from_url;
    bool complete = false;
    std::optional<std::uint64_t> timeout_ms;
};
struct ScrollArgs {
    std::string tab_id;
    double dx = 0;
    double dy = 0;
};
struct CookieListArgs {
    std::string tab_id;
    bool visible = false;
};
struct WebViewCookieSetRequest {
    std::string url;
    std::string name;
    std::string value;
    std::optional<std::string> domain;
    std::string path = "/";
    bool secure = false;
    bool http_only = false;
    std::optional<std::int64_t> expires_unix_ms;
    std::optional<CookieSameSite> same_site;
};
struct CookieSetArgs {
    std::string tab_id;
    WebViewCookieSetRequest cookie;
};
struct CookieDeleteArgs {
    std::string tab_id;
    std::string name;
    std::string domain;
    std::string path = "/";
};
// `Args` of browser.console.list and browser.console.clear.
struct ConsoleListArgs {
    std::string tab_id;
    std::optional<std::uint64_t> since;
    std::vector<std::string> levels;
};
struct ConsoleClearArgs {
    std::string tab_id;
};
// `Args` of browser.snapshot, browser.text and browser.screenshot: objects
// only, with the element target's keys flattened beside their own.
struct SnapshotArgs {
    std::string tab_id;
    std::optional<std::string> format;
    std::optional<std::uint32_t> max_nodes;
    std::optional<std::uint32_t> max_chars;
    std::optional<std::string> since;
    bool full = false;
    ElementTarget target;
};
struct TextArgs {
    std::string tab_id;
    std::optional<std::uint32_t> max_chars;
    bool all = false;
    ElementTarget target;
};
struct ScreenshotArgs {
    std::string tab_id;
    bool full_page = false;
    bool annotate = false;
    std::optional<std::uint64_t> timeout_ms;
    ElementTarget target;
};
struct ActionArgs {
    std::string tab_id;
    ElementTarget target;
    std::optional<std::uint64_t> timeout_ms;
    SnapshotMode snapshot = SnapshotMode::None;
    bool wait_navigation = false;
    bool complete = false;
    MouseButton button = MouseButton::Left;
    std::optional<std::uint32_t> click_count;
    std::optional<std::string> text;  // also under the key `value`
    bool clear = false;
    std::optional<std::string> key;
    std::optional<ElementTarget> to;
    std::vector<OptionChoice> options;
    std::vector<std::string> files;
};

Decoded<EmptyArgs> decode_empty_args(const Params& params);
Decoded<TabArgs> decode_tab_args(const Params& params);
Decoded<OpenArgs> decode_open_args(const Params& params);
Decoded<UserAgentSetArgs> decode_user_agent_set_args(const Params& params);
Decoded<UserAgentResetArgs> decode_user_agent_reset_args(const Params& params);
Decoded<EvalArgs> decode_eval_args(const Params& params);
Decoded<SelectorArgs> decode_selector_args(const Params& params);
Decoded<WaitArgs> decode_wait_args(const Params& params);
Decoded<WaitUrlArgs> decode_wait_url_args(const Params& params);
Decoded<WaitNavigationArgs> decode_wait_navigation_args(const Params& params);
Decoded<ScrollArgs> decode_scroll_args(const Params& params);
Decoded<CookieListArgs> decode_cookie_list_args(const Params& params);
Decoded<CookieSetArgs> decode_cookie_set_args(const Params& params);
Decoded<CookieDeleteArgs> decode_cookie_delete_args(const Params& params);
Decoded<ConsoleListArgs> decode_console_list_args(const Params& params);
Decoded<ConsoleClearArgs> decode_console_clear_args(const Params& params);
Decoded<ActionArgs> decode_action_args(const Params& params);
Decoded<SnapshotArgs> decode_snapshot_args(const Params& params);
Decoded<TextArgs> decode_text_args(const Params& params);
Decoded<ScreenshotArgs> decode_screenshot_args(const Params& params);

}  // namespace browser_args

// ---- app, runner and mini-app methods ---------------------------------------

struct ApplinkArgs {
    std::string url;
};
struct RunnerSetArgs {
    std::optional<std::string> id;
    std::optional<bool> landscape;
    std::optional<std::string> appearance;
    std::optional<std::string> language;
};
Decoded<ApplinkArgs> decode_applink_args(const Params& params);
Decoded<RunnerSetArgs> decode_runner_set_args(const Params& params);

namespace ovapp_args {

struct BackArgs {
    std::optional<std::string> appid;
    std::optional<std::uint32_t> delta;
};
struct PageNavArgs {
    std::optional<std::string> appid;
    std::string page;
    std::optional<control::JsonValue> query;
};
struct ListArgs {
    bool all = false;
};
// ovapp.info, ovapp.pages, ovapp.close, ovapp.restart, ovapp.uninstall.
struct AppArgs {
    std::string appid;
};
// `AppArgs` of ovapp.page.list.
struct PageListArgs {
    std::optional<std::string> appid;
};
struct EvalArgs {
    std::string appid;
    std::string script;
    std::optional<std::uint64_t> timeout_ms;
};
struct OpenArgs {
    std::string appid;
    std::optional<std::string> path;
    std::optional<std::string> channel;
    std::optional<OpenPlacement> placement;
};
struct PageTargetArgs {
    std::optional<std::string> appid;
    std::optional<std::string> page;
};
// `WaitArgs` of ovapp.page.wait.
struct PageWaitArgs {
    std::optional<std::string> appid;
    std::optional<std::string> page;
    std::optional<std::string> selector;
    std::optional<std::uint64_t> index;
    std::optional<ElementState> state;
    std::optional<std::uint64_t> timeout_ms;
};
// `EvalArgs` of ovapp.page.eval.
struct PageEvalArgs {
    std::optional<std::string> appid;
    std::optional<std::string> page;
    std::string js;
    std::optional<std::uint64_t> timeout_ms;
};
struct QueryArgs {
    std::optional<std::string> appid;
    std::optional<std::string> page;
    std::string selector;
    std::optional<std::uint64_t> index;
    bool all = false;
    bool full = false;
    std::optional<std::uint64_t> max_text;
};
struct SelectorActionArgs {
    std::optional<std::string> appid;
    std::optional<std::string> page;
    std::string selector;
    std::optional<std::uint64_t> index;
};
struct TextActionArgs {
    std::optional<std::string> appid;
    std::optional<std::string> page;
    std::string selector;
    std::string text;
    std::optional<std::uint64_t> index;
};
struct PressArgs {
    std::optional<std::string> appid;
    std::optional<std::string> page;
    std::string key;
    std::optional<std::string> selector;
    std::optional<std::uint64_t> index;
};
// `ScrollArgs` of ovapp.page.scroll.
struct PageScrollArgs {
    std::optional<std::string> appid;
    std::optional<std::string> page;
    double dx = 0;
    double dy = 0;
};

Decoded<BackArgs> decode_back_args(const Params& params);
Decoded<PageNavArgs> decode_page_nav_args(const Params& params);
Decoded<ListArgs> decode_list_args(const Params& params);
Decoded<AppArgs> decode_app_args(const Params& params);
Decoded<PageListArgs> decode_page_list_args(const Params& params);
Decoded<EvalArgs> decode_eval_args(const Params& params);
Decoded<OpenArgs> decode_open_args(const Params& params);
Decoded<PageTargetArgs> decode_page_target_args(const Params& params);
Decoded<PageWaitArgs> decode_page_wait_args(const Params& params);
Decoded<PageEvalArgs> decode_page_eval_args(const Params& params);
Decoded<QueryArgs> decode_query_args(const Params& params);
Decoded<SelectorActionArgs> decode_selector_action_args(const Params& params);
Decoded<TextActionArgs> decode_text_action_args(const Params& params);
Decoded<PressArgs> decode_press_args(const Params& params);
Decoded<PageScrollArgs> decode_page_scroll_args(const Params& params);

}  // namespace ovapp_args

}  // namespace orvane::control_runtime
