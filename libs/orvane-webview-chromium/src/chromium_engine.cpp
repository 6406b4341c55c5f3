// The Chromium engine: environments (one browser per profile folder), the
// creation and close of web views, and the routing of the browser's events.
#include "engine_state.h"

#include "document_scripts.h"
#include "browser_limits.h"
#include "virtual_origin.h"

#include <orvane/webview/composition.h>
#include <orvane/webview/ui_thread.h>

#include <orvane/base/atomic_file.h>
#include <orvane/base/text.h>
#include <orvane/log/logging.h>

#include <fmt/format.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <system_error>

#include <unistd.h>

namespace orvane::webview {

using namespace chromium;

namespace {

// Our failures of a creation step carry no code of the browser's: they are
// reported with a generic one.
constexpr std::uint32_t kStepFailed = 0x80004005u;
// The tallest frame a browser window puts above its page (tab strip, toolbar,
// bookmarks and an info bar), and how often a mixed measure is taken again.
constexpr int kMaxWindowFrame = 400;
constexpr int kWindowFrameTries = 100;
// Far more web views than one host keeps at once: the slots whose places tell
// a page's window from the browser's others.
constexpr int kMaxWindowSlots = 4096;

EngineOutcome step_failure(std::string_view step, std::string_view message) {
    return EngineOutcome::failed(kStepFailed, fmt::format("{}: {}", step, message));
}

// The creation error of a failed outcome (the outcomes given here are failures).
ControllerResult creation_error(const EngineOutcome& outcome) {
    auto mapped = map_webview2_outcome(outcome);
    return std::unexpected(mapped ? WebViewError::web_view(outcome.printed) : mapped.error());
}

std::string user_agent_of(std::string product_user_agent) {
    // The browser's own names itself headless, which sites treat differently.
    constexpr std::string_view kHeadless = "HeadlessChrome/";
    if (auto at = product_user_agent.find(kHeadless); at != std::string::npos)
        product_user_agent.replace(at, kHeadless.size(), "Chrome/");
    return product_user_agent;
}

// Every creation would ask for composition hosting; this engine draws none
// itself, so without a window host's hosting the fallback to windowed hosting
// is said once.
void warn_composition_unavailable() {
    static std::once_flag once;
    if (!composition_hosting_requested(std::getenv("ORVANE_WEBVIEW_COMPOSITION")) || composition_hosting()) return;
    std::call_once(once, [] {
        orvane::log::warn("orvane_webview::windows::composition", "composition hosting unavailable; using windowed WebView2: {}",
                          to_string(WebViewError::web_view(
                              "WebView2 runtime lacks composition hosting: the headless engine draws no surfaces")));
    });
}

}  // namespace

// ---------------------------------------------------------------- shared helpers

namespace chromium {

bool has_private_context(const EffectiveWebViewCreateOptions& options) {
    return options.profile == WebViewProfile::StrictDefault || options.data_mode == WebViewDataMode::Ephemeral;
}

std::shared_ptr<View> Environment::view_for_session(const std::string& session_id) const {
    auto it = by_session.find(session_id);
    return it == by_session.end() ? nullptr : it->second.lock();
}

std::shared_ptr<View> Environment::view_for_target(const std::string& target_id) const {
    auto it = by_target.find(target_id);
    return it == by_target.end() ? nullptr : it->second.lock();
}

void View::call(std::string_view method, nlohmann::json params, CdpHandler handler) {
    if (!env || !env->cdp) {
        run_on_ui_thread([handler = std::move(handler)]() mutable {
            handler(std::unexpected(CdpError{-1, "browser process exited"}));
        });
        return;
    }
    env->cdp->call(method, std::move(params), session_id, std::move(handler));
}

void View::call_text(std::string_view method, std::string params_text, CdpHandler handler) {
    if (!env || !env->cdp) {
        call(method, nlohmann::json::object(), std::move(handler));
        return;
    }
    env->cdp->call_text(method, std::move(params_text), session_id, std::move(handler));
}

void View::call_any_thread(std::string_view method, nlohmann::json params, CdpHandler handler) {
    if (!env || !env->cdp) {
        call(method, std::move(params), std::move(handler));
        return;
    }
    env->cdp->call_any_thread(method, std::move(params), session_id, std::move(handler));
}

void View::call_browser(std::string_view method, nlohmann::json params, CdpHandler handler) {
    if (!env || !env->cdp) {
        run_on_ui_thread([handler = std::move(handler)]() mutable {
            handler(std::unexpected(CdpError{-1, "browser process exited"}));
        });
        return;
    }
    env->cdp->call(method, std::move(params), "", std::move(handler));
}

void View::add_context(nlohmann::json& params) const {
    if (!browser_context_id.empty()) params["browserContextId"] = browser_context_id;
}

std::string View::caller_url(std::string_view browser_url) const { return chromium::caller_url(browser_url, schemes); }

EngineEventReply View::report(decltype(EngineEvent::record) record) {
    return report_engine_event(EngineEvent{webtag, native_identity, std::move(record)});
}

void View::publish_link() {
    if (!link) return;
    const bool is_alive = alive();
    std::lock_guard lock(link->mutex);
    link->open = is_alive;
    link->context_id = main_context_id;
    if (link->browser_url != main_url) {
        link->browser_url = main_url;
        link->caller_url = caller_url(main_url);
    }
}

std::optional<nlohmann::json> PageLink::count_message(int context, std::string_view text) {
    if (context != credit_context) {
        credit_context = context;
        uncredited_messages = 0;
        uncredited_bytes = 0;
    }
    ++uncredited_messages;
    uncredited_bytes += page_message_cost(text);
    if (uncredited_messages < kPageCreditMessages && uncredited_bytes < kPageCreditBytes) return std::nullopt;
    nlohmann::json params{{"expression", page_credit_expression(credit_key, uncredited_messages)}, {"contextId", context}};
    uncredited_messages = 0;
    uncredited_bytes = 0;
    return params;
}

bool PageLinks::claim_binding_call(const std::string& session_id, nlohmann::json& params) {
    auto name = params.find("name");
    if (name == params.end() || !name->is_string() || name->get_ref<const std::string&>() != kHostBindingName)
        return false;
    std::shared_ptr<PageLink> link;
    {
        std::lock_guard lock(mutex);
        if (auto it = by_session.find(session_id); it != by_session.end()) link = it->second;
    }
    if (!link) return false;
    std::string source;
    std::string payload;
    if (auto p = params.find("payload"); p != params.end() && p->is_string()) payload = std::move(p->get_ref<std::string&>());
    std::optional<nlohmann::json> credit;
    std::shared_ptr<CdpConnection> cdp;
    {
        std::lock_guard lock(link->mutex);
        if (!link->open) return false;
        // Only the default world of the main frame's current document speaks for the page.
        auto context = params.find("executionContextId");
        if (link->context_id == 0 || context == params.end() || !context->is_number_integer() ||
            context->get<int>() != link->context_id)
            return true;
        source = link->caller_url;
        credit = link->count_message(link->context_id, payload);
        if (credit) cdp = link->cdp.lock();
    }
    report_engine_web_message(link->webtag, link->native_identity, EngineWebMessage{std::move(payload), std::move(source), false});
    if (cdp) cdp->call_from_any_thread("Runtime.evaluate", *credit, session_id, [] { return CdpHandler([](CdpResult) {}); });
    return true;
}

void run_steps(const std::shared_ptr<View>& view, std::vector<Step> steps,
               std::move_only_function<void(std::expected<void, std::string>)> done) {
    if (steps.empty()) {
        done({});
        return;
    }
    // All are sent at once: the browser runs a session's commands in the order
    // sent, so waiting for each answer only added a round trip per step. The
    // first step that failed, in that order, is the one reported.
    struct Runner {
        std::vector<std::optional<std::string>> failures;
        std::size_t unanswered = 0;
        std::move_only_function<void(std::expected<void, std::string>)> done;
    };
    auto runner = std::make_shared<Runner>();
    runner->failures.resize(steps.size());
    runner->unanswered = steps.size();
    runner->done = std::move(done);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto& step = steps[i];
        auto handler = [runner, i, method = step.method, answered = std::move(step.answered)](CdpResult r) mutable {
            if (answered) answered(r);
            if (!r) runner->failures[i] = fmt::format("{}: {}", method, r.error().message);
            if (--runner->unanswered > 0) return;
            for (auto& failure : runner->failures)
                if (failure) return runner->done(std::unexpected(std::move(*failure)));
            runner->done({});
        };
        if (step.browser_level) view->call_browser(step.method, std::move(step.params), std::move(handler));
        else view->call(step.method, std::move(step.params), std::move(handler));
    }
}

std::uint64_t navigation_id_for(View& view, const std::string& loader_id) {
    static std::uint64_t next = 1;  // UI thread only
    auto [it, inserted] = view.navigation_ids.try_emplace(loader_id, 0);
    if (inserted) it->second = next++;
    return it->second;
}

}  // namespace chromium

// ---------------------------------------------------------------- the engine state

struct ChromiumEngine::State : std::enable_shared_from_this<ChromiumEngine::State> {
    ChromiumEngineOptions options;
    std::map<std::filesystem::path, std::shared_ptr<Environment>> environments;
    // The places of the web views' windows on the display, UI thread only.
    std::shared_ptr<std::vector<bool>> window_slots = std::make_shared<std::vector<bool>>();
    // One for the display all the browsers share: their input there stays in order.
    std::shared_ptr<DisplayInput> display_input = std::make_shared<DisplayInput>();
    // The popups the browsers show on the display, each given to the page a
    // person used last when it came.
    std::unique_ptr<DisplayWatch> popup_watch;
    std::shared_ptr<PopupRoutes> popup_routes = std::make_shared<PopupRoutes>();

    // UI thread: the environment of `folder`, ready, or why it cannot be.
    void with_environment(const std::filesystem::path& folder, Environment::Waiter waiter);
    void start_environment(const std::shared_ptr<Environment>& env);
    void environment_ready(const std::shared_ptr<Environment>& env, std::expected<void, EngineOutcome> outcome);
    void start_failed(const std::shared_ptr<Environment>& env, EngineOutcome outcome);
    void on_event(const std::shared_ptr<Environment>& env, const CdpEvent& event);
    void on_closed(const std::shared_ptr<Environment>& env);
    // A web view of `env` has gone; at none left, a browser other than the
    // pages' own is ended once it has stayed without one for idle_browser_end.
    void view_gone(const std::shared_ptr<Environment>& env);
    void end_idle_browser(const std::shared_ptr<Environment>& env);
    void watch_popups(const std::shared_ptr<BrowserDisplay>& display);
    void shutdown();
    void stop();
    std::filesystem::path profile_folder(WebViewProfile profile) const;
    // `retried`: this is the one retry on a fresh browser (see create).
    void create(ControllerRequest request, std::shared_ptr<ControllerReply> reply, bool retried = false);
    void create_in(const std::shared_ptr<Environment>& env, const std::shared_ptr<View>& view,
                   std::optional<std::uint8_t> color_scheme, std::shared_ptr<ControllerReply> reply);
};

void ChromiumEngine::State::with_environment(const std::filesystem::path& folder, Environment::Waiter waiter) {
    auto& slot = environments[folder];
    // Asked while its browser ends: served by the next one, once the profile is free.
    if (slot && slot->ending) {
        slot->waiters.push_back(std::move(waiter));
        return;
    }
    if (!slot || slot->phase == Environment::Phase::Gone) {
        slot = std::make_shared<Environment>();
        slot->folder = folder;
        slot->waiters.push_back(std::move(waiter));
        start_environment(slot);
        return;
    }
    if (slot->phase == Environment::Phase::Ready) {
        waiter(slot);
        return;
    }
    slot->waiters.push_back(std::move(waiter));
}

void ChromiumEngine::State::start_environment(const std::shared_ptr<Environment>& env) {
    std::error_code ec;
    std::filesystem::create_directories(env->folder, ec);
    if (ec) {
        environment_ready(env, std::unexpected(step_failure(
                                   "profile folder", fmt::format("{}: {}", env->folder.string(), ec.message()))));
        return;
    }
    // A display that has gone takes no browser: the next one runs headless.
    env->display = options.display && options.display->alive() ? options.display : nullptr;
    if (options.display && !env->display)
        orvane::log::warn(kLogTarget, "the browsers' display has gone; the browser for {} runs headless",
                          env->folder.string());
    env->window_slots = window_slots;
    if (env->display) env->display_input = display_input, env->popup_routes = popup_routes;
    if (env->display && !popup_watch) watch_popups(env->display);
    LaunchRequest launch{options.executable, browser_arguments(env->folder, env->display != nullptr), options.browser_log,
                         env->folder, {}, {}};
    if (env->display) {
        launch.display = env->display->name();
        launch.display_authority = env->display->authority();
    }
    // The launcher's, started on this display before the host's program was
    // loaded (it ended the folder's old browsers and set its preferences);
    // its output goes nowhere, so not where a log is wanted.
    std::optional<LaunchedProcess> launched;
    if (env->display && options.browser_log.empty())
        launched = take_kept_pages_browser(env->folder, options.executable, launch.display, launch.display_authority);
    if (launched) {
        orvane::log::info(kLogTarget, "took browser {} started ahead for {}", launched->pid, env->folder.string());
    } else {
        // A browser left on this folder by a host that ended would hold it.
        if (const auto ended = end_browsers_of_ended_hosts(env->folder); ended > 0)
            orvane::log::warn(kLogTarget, "ended {} browser processes left by a host that exited, for {}", ended,
                              env->folder.string());
        if (env->display) prefer_undocked_developer_tools(env->folder);
        auto started = launch_browser(launch);
        if (!started) {
            environment_ready(env, std::unexpected(started.error().executable_missing
                                                       ? EngineOutcome::failed(kEngineRuntimeMissing, started.error().text)
                                                       : step_failure("browser launch", started.error().text)));
            return;
        }
        launched = std::move(*started);
        orvane::log::info(kLogTarget, "started browser {} for {}", launched->pid, env->folder.string());
    }
    std::weak_ptr<State> weak_state = weak_from_this();
    std::weak_ptr<Environment> weak_env = env;
    CdpConnection::Callbacks callbacks;
    callbacks.event = [weak_state, weak_env](const CdpEvent& event) {
        auto s = weak_state.lock();
        auto e = weak_env.lock();
        if (s && e) s->on_event(e, event);
    };
    callbacks.closed = [weak_state, weak_env] {
        auto s = weak_state.lock();
        auto e = weak_env.lock();
        if (s && e) s->on_closed(e);
    };
    // Page messages skip the UI thread when it is not behind the pipe.
    callbacks.claim_event = [links = env->links](const std::string& session, const std::string& method,
                                                  nlohmann::json& params) {
        return method == "Runtime.bindingCalled" && links->claim_binding_call(session, params);
    };
    env->cdp = CdpConnection::start(*launched, std::move(callbacks));

    // A browser that never answers is given up on.
    schedule_ui_timer_task(Clock::now() + kBrowserStartTimeout, [weak_state, weak_env] {
        auto s = weak_state.lock();
        auto e = weak_env.lock();
        if (!s || !e || e->answered || e->phase == Environment::Phase::Gone) return;
        s->start_failed(e, step_failure("browser start", "the browser did not answer in time"));
    });

    // Its set-up goes at once, and the web views' first commands right behind
    // it: the browser reads the pipe in order once it is up, so a first page
    // waits for none of these answers (the browser takes its first command
    // some 170 ms after its launch; each answer awaited before the page's
    // target was asked cost a round trip on top).
    env->cdp->call("Browser.getVersion", nlohmann::json::object(), "", [weak_state, weak_env](CdpResult version) {
        auto s = weak_state.lock();
        auto e = weak_env.lock();
        if (!s || !e || e->phase == Environment::Phase::Gone) return;
        e->answered = true;
        if (!version) {
            s->start_failed(e, step_failure("Browser.getVersion", version.error().message));
            return;
        }
        e->default_user_agent = user_agent_of(version->value("userAgent", std::string()));
    });
    // Windows pages open are seen through the target-discovery events; downloads
    // of the profile's own context are announced to us (see handle_download_event).
    env->cdp->notify("Target.setDiscoverTargets", {{"discover", true}}, "");
    env->cdp->call("Browser.setDownloadBehavior", download_behavior(*env, ""), "", [weak_state, weak_env](CdpResult r) {
        auto s = weak_state.lock();
        auto e = weak_env.lock();
        if (!s || !e || e->phase == Environment::Phase::Gone || r) return;
        s->start_failed(e, step_failure("Browser.setDownloadBehavior", r.error().message));
    });
    environment_ready(env, {});
}

// A browser whose set-up failed is ended: the web views being made in it fail
// as in any browser's exit (and are made once more on a fresh one).
void ChromiumEngine::State::start_failed(const std::shared_ptr<Environment>& env, EngineOutcome outcome) {
    orvane::log::warn(kLogTarget, "browser for {} is unavailable: {}", env->folder.string(), outcome.printed);
    if (env->cdp) env->cdp->kill();
}

void ChromiumEngine::State::environment_ready(const std::shared_ptr<Environment>& env,
                                              std::expected<void, EngineOutcome> outcome) {
    env->phase = outcome ? Environment::Phase::Ready : Environment::Phase::Gone;
    if (!outcome) {
        orvane::log::warn(kLogTarget, "browser for {} is unavailable: {}", env->folder.string(), outcome.error().printed);
        if (env->cdp) env->cdp->kill();
    }
    auto waiters = std::move(env->waiters);
    env->waiters.clear();
    for (auto& w : waiters) {
        if (outcome) w(env);
        else w(std::unexpected(outcome.error()));
    }
}

namespace {

// A dialog of the browser came over a page: the page the person used last,
// as a popup's (see route_popup below), for the dialog names no page.
void cover_page(Environment& env, const std::string& dialog) {
    if (dialog.empty()) return;
    std::shared_ptr<View> view;
    std::chrono::steady_clock::rep latest = 0;
    for (const auto& [session, weak_view] : env.by_session) {
        auto candidate = weak_view.lock();
        if (!candidate || !candidate->alive() || !candidate->window_placed) continue;
        {
            std::lock_guard lock(candidate->place->mutex);
            if (candidate->place->dialog == dialog) return;  // told again
        }
        const auto touched = candidate->touched->load();
        if (!view || touched > latest) latest = touched, view = candidate;
    }
    if (!view || !env.cdp) return;
    {
        std::lock_guard lock(view->place->mutex);
        view->place->dialog = dialog;
    }
    // The input method's text reaches the dialog only through a session of its own.
    env.cdp->call("Target.attachToTarget", {{"targetId", dialog}, {"flatten", true}}, "",
                  [place = std::weak_ptr<PagePlace>(view->place), cdp = std::weak_ptr<CdpConnection>(env.cdp),
                   dialog](CdpResult r) {
                      auto connection = cdp.lock();
                      if (!r || !connection) return;
                      const std::string session = r->value("sessionId", std::string());
                      auto p = place.lock();
                      auto kept = p ? dialog_attached(*p, dialog, session) : std::nullopt;
                      if (!kept) {
                          connection->notify("Target.detachFromTarget", {{"sessionId", session}}, "");
                          return;
                      }
                      for (auto& [method, params] : *kept) connection->notify(method, std::move(params), session);
                  });
}

void uncover_page(Environment& env, const std::string& dialog) {
    if (dialog.empty()) return;
    for (const auto& [session, weak_view] : env.by_session)
        if (auto view = weak_view.lock()) dialog_gone(*view->place, dialog);
}

}  // namespace

void ChromiumEngine::State::on_event(const std::shared_ptr<Environment>& env, const CdpEvent& event) {
    // A window a page opened: the page's own view hears of it (Page.windowOpen);
    // the browser's window goes at once.
    if (event.method == "Target.targetCreated" && env->cdp) {
        const auto& info = event.params.value("targetInfo", nlohmann::json::object());
        if (is_page_dialog(info)) {
            cover_page(*env, info.value("targetId", std::string()));
            return;
        }
        if (info.is_object() && info.value("type", std::string()) == "page" &&
            env->view_for_target(info.value("openerId", std::string())))
            env->cdp->notify("Target.closeTarget", {{"targetId", info.value("targetId", std::string())}}, "");
        return;
    }
    // The print preview may be named so only once it has loaded.
    if (event.method == "Target.targetInfoChanged") {
        const auto& info = event.params.value("targetInfo", nlohmann::json::object());
        if (is_page_dialog(info)) cover_page(*env, info.value("targetId", std::string()));
        return;
    }
    if (event.method == "Target.targetDestroyed") {
        uncover_page(*env, event.params.value("targetId", std::string()));
        return;
    }
    if (!event.session_id.empty()) {
        if (auto view = env->view_for_session(event.session_id)) {
            handle_session_event(view, event);
            view->publish_link();
            return;
        }
        // A held request of a session we no longer follow is still answered.
        if (event.method == "Fetch.requestPaused" && env->cdp)
            env->cdp->notify("Fetch.failRequest",
                             {{"requestId", event.params.value("requestId", std::string())}, {"errorReason", "Aborted"}},
                             event.session_id);
        return;
    }
    if (event.method == "Target.detachedFromTarget") {
        const std::string session = event.params.value("sessionId", std::string());
        if (env->cdp) env->cdp->fail_session(session, "target closed");
        return;
    }
    if (event.method == "Browser.downloadWillBegin" || event.method == "Browser.downloadProgress") {
        handle_download_event(env, event);
        return;
    }
}

void ChromiumEngine::State::on_closed(const std::shared_ptr<Environment>& env) {
    const bool was_starting = env->phase == Environment::Phase::Starting;
    if (env->ending) orvane::log::info(kLogTarget, "browser for {} has ended", env->folder.string());
    else orvane::log::warn(kLogTarget, "browser for {} has exited", env->folder.string());
    if (was_starting) {
        environment_ready(env, std::unexpected(step_failure("browser start", "the browser exited")));
    }
    env->phase = Environment::Phase::Gone;
    if (auto it = environments.find(env->folder); it != environments.end() && it->second == env)
        environments.erase(it);
    if (env->ending) {
        auto waiting = std::move(env->waiters);
        env->waiters.clear();
        for (auto& waiter : waiting) with_environment(env->folder, std::move(waiter));
    }
    std::vector<std::shared_ptr<View>> views;
    for (auto& [session, weak] : env->by_session)
        if (auto v = weak.lock()) views.push_back(std::move(v));
    for (auto& v : views) handle_browser_gone(v);
}

void ChromiumEngine::State::view_gone(const std::shared_ptr<Environment>& env) {
    if (env->views > 0) --env->views;
    if (env->views > 0 || env->phase != Environment::Phase::Ready || env->ending ||
        env->folder == profile_folder(WebViewProfile::StrictDefault))
        return;
    const auto round = ++env->idle_round;
    std::weak_ptr<State> weak_state = weak_from_this();
    std::weak_ptr<Environment> weak_env = env;
    schedule_ui_timer_task(Clock::now() + options.idle_browser_end, [weak_state, weak_env, round] {
        auto s = weak_state.lock();
        auto e = weak_env.lock();
        if (s && e && e->idle_round == round) s->end_idle_browser(e);
    });
}

void ChromiumEngine::State::end_idle_browser(const std::shared_ptr<Environment>& env) {
    if (env->views > 0 || env->phase != Environment::Phase::Ready || env->ending || !env->waiters.empty() || !env->cdp ||
        env->cdp->is_closed())
        return;
    for (const auto& [target, view] : env->by_target)
        if (!view.expired()) return;
    env->ending = true;
    env->ended_by_engine = true;
    orvane::log::info(kLogTarget, "ending the browser for {}: it has no web view left", env->folder.string());
    // Closed as a person closes it, so that it writes its cookies out; one
    // that does not end in time is killed.
    env->cdp->call("Browser.close", nlohmann::json::object(), "", [](CdpResult) {});
    std::weak_ptr<Environment> weak_env = env;
    schedule_ui_timer_task(Clock::now() + kBrowserEndTimeout, [weak_env] {
        if (auto e = weak_env.lock(); e && e->cdp && !e->cdp->is_closed()) e->cdp->kill();
    });
}

// ---------------------------------------------------------------- popups

namespace {

// Input for one popup at its place on the display.
class DisplayPopupInput final : public PopupInput {
public:
    DisplayPopupInput(std::weak_ptr<BrowserDisplay> display, std::int32_t left, std::int32_t top)
        : display_(std::move(display)), left_(left), top_(top) {}
    void pointer(std::int32_t x, std::int32_t y, int button, bool press) override {
        if (auto display = display_.lock()) display->send_pointer(left_ + x, top_ + y, button, press);
    }
    void key(std::uint32_t keysym, bool press) override {
        if (auto display = display_.lock()) display->send_key(keysym, press);
    }

private:
    std::weak_ptr<BrowserDisplay> display_;
    std::int32_t left_, top_;
};

void hand_popup(const std::shared_ptr<FrameFanout>& fanout, ScreencastPopup popup) {
    if (!fanout) return;
    std::vector<std::shared_ptr<ScreencastSink>> to;
    {
        std::lock_guard lock(fanout->mutex);
        to = fanout->sinks;
    }
    // The last one holds the picture alone once the others let go of it.
    for (std::size_t i = 0; i < to.size(); ++i) to[i]->popup(i + 1 < to.size() ? popup : std::move(popup));
}

// On the display's thread: gives the popup to the page it came for, straight
// to its sinks (the window showing the page waits for nothing else).
void route_popup(PopupRoutes& routes, DisplayPopup popup) {
    PopupRoutes::Page page;
    {
        std::lock_guard lock(routes.mutex);
        if (auto known = routes.shown.find(popup.id); known != routes.shown.end()) {
            page = known->second;
            if (!popup.shown) routes.shown.erase(known);
        } else if (popup.shown) {
            // A popup follows a person's input to its page (a click on a list,
            // a right-click, a hover): the windows of the pages overlap on the
            // display, so its place cannot tell whose it is.
            std::chrono::steady_clock::rep latest = 0;
            for (auto it = routes.pages.begin(); it != routes.pages.end();) {
                const auto& candidate = it->second;
                if (candidate.fanout.expired()) {  // a view that went without a close
                    it = routes.pages.erase(it);
                    continue;
                }
                const auto touched = candidate.touched->load();
                if (touched > latest) {
                    std::lock_guard place_lock(candidate.place->mutex);
                    if (candidate.place->display) latest = touched, page = candidate;
                }
                ++it;
            }
            if (!page.place) return;
            routes.shown[popup.id] = page;
        }
    }
    if (!page.place) return;
    const auto fanout = page.fanout.lock();
    if (!popup.shown) {
        hand_popup(fanout, ScreencastPopup{popup.id, 0, 0, 0, 0, false, nullptr, nullptr});
        return;
    }
    std::shared_ptr<BrowserDisplay> display;
    int page_left = 0, page_top = 0;
    {
        std::lock_guard lock(page.place->mutex);
        display = page.place->display;
        page_left = page.place->left + page.place->inset_x;
        page_top = page.place->top + page.place->inset_y;
    }
    if (!display) return;  // its window went meanwhile
    ScreencastPopup out;
    out.id = popup.id;
    out.x = popup.rect.x - page_left;
    out.y = popup.rect.y - page_top;
    out.width = popup.rect.width;
    out.height = popup.rect.height;
    out.shown = true;
    out.pixels = std::make_shared<DisplayFrame>(std::move(popup.frame));
    out.input = std::make_shared<DisplayPopupInput>(display, popup.rect.x, popup.rect.y);
    hand_popup(fanout, std::move(out));
}

}  // namespace

void ChromiumEngine::State::watch_popups(const std::shared_ptr<BrowserDisplay>& display) {
    popup_watch = display->watch_popups([routes = popup_routes](DisplayPopup popup) { route_popup(*routes, std::move(popup)); });
    // A page's window lies at a place of its slot; any other window of the
    // browsers (the developer tools) is shown on its own.
    display->show_other_windows([](DisplayArea area) {
        for (int slot = 0; slot < kMaxWindowSlots; ++slot)
            if (window_origin(slot) == std::pair{area.x, area.y}) return true;
        return false;
    });
}

void ChromiumEngine::State::shutdown() {
    for (auto& [folder, env] : environments) {
        env->ended_by_engine = true;
        if (env->cdp) env->cdp->kill();
    }
    // Each browser's end arrives as `closed` and is handled there.
}

void ChromiumEngine::State::stop() {
    // No `closed` will be handled any more: the connections go now, with their threads.
    popup_watch.reset();
    {
        std::lock_guard lock(popup_routes->mutex);
        popup_routes->pages.clear();
        popup_routes->shown.clear();
    }
    auto gone = std::move(environments);
    environments.clear();
    for (auto& [folder, env] : gone) {
        env->ended_by_engine = true;
        env->phase = Environment::Phase::Gone;
        env->cdp.reset();
    }
}

// ---------------------------------------------------------------- creation

std::filesystem::path ChromiumEngine::State::profile_folder(WebViewProfile profile) const {
    return options.profile_root / (profile == WebViewProfile::BrowserRelaxed ? "browser" : kPagesProfileFolder);
}

void ChromiumEngine::State::create(ControllerRequest request, std::shared_ptr<ControllerReply> reply, bool retried) {
    const auto folder = profile_folder(request.options.profile);
    if (options.profile_root.empty()) {
        (*reply)(creation_error(step_failure("profile folder", "no profile root was configured")));
        return;
    }
    auto view = std::make_shared<View>();
    if (!retried) {
        // A creation the browser's exit cut short (its renderers killed, it
        // crashed) is made once more on a fresh browser, after the old one's end
        // has been handled: a page being recovered would otherwise stay blank.
        std::weak_ptr<State> retry_state = weak_from_this();
        reply = std::make_shared<ControllerReply>(
            [retry_state, again = request, view, reply](ControllerResult result) mutable {
                const auto state = retry_state.lock();
                const auto& env = view->env;
                const bool browser_gone =
                    !result && env && !env->ended_by_engine && (!env->cdp || env->cdp->is_closed());
                if (!browser_gone || !state) {
                    (*reply)(std::move(result));
                    return;
                }
                orvane::log::warn(kLogTarget, "the browser exited while {} was being made; making it again", again.webtag);
                run_on_ui_thread([retry_state, again = std::move(again), reply]() mutable {
                    if (auto state = retry_state.lock()) state->create(std::move(again), std::move(reply), true);
                    else (*reply)(creation_error(step_failure("browser start", "the engine is gone")));
                });
            });
    }
    view->self = view;
    view->webtag = request.webtag;
    view->native_identity = request.native_identity;
    view->options = request.options;
    // http and https are the network's own; every other registered scheme gets a
    // virtual origin. A view without schemes still answers "ov" requests (404).
    for (const auto& s : request.options.registered_schemes)
        if (is_translatable_scheme(s) && url_scheme(s + ":") != "http" && url_scheme(s + ":") != "https")
            view->schemes.push_back(s);
    if (request.options.registered_schemes.empty()) view->schemes.push_back("ov");
    view->capture_console = request.capture_console;
    // Made at its parent's bounds, hidden until the host shows it. (No fixed
    // working size replaces those bounds: headless runs have no layout pass
    // that would place the web view afterwards.)
    view->bounds = request.initial_bounds;
    view->parent = request.parent;
    warn_composition_unavailable();

    std::weak_ptr<State> weak_state = weak_from_this();
    with_environment(folder, [weak_state, view, color = request.preferred_color_scheme,
                              reply](std::expected<std::shared_ptr<Environment>, EngineOutcome> env) mutable {
        auto state = weak_state.lock();
        if (!state) return;
        if (!env) {
            (*reply)(creation_error(env.error()));
            return;
        }
        state->create_in(*env, view, color, std::move(reply));
    });
}

namespace {

// Lists the view among the pages its display's popups may be given to, or
// drops it (UI thread).
void list_for_popups(View& view, bool listed) {
    if (!view.env || !view.env->popup_routes) return;
    auto& routes = *view.env->popup_routes;
    std::lock_guard lock(routes.mutex);
    if (listed) routes.pages[&view] = PopupRoutes::Page{view.fanout, view.touched, view.place};
    else routes.pages.erase(&view);
}

// Closes what a failed creation made and gives its error.
void abandon_creation(const std::shared_ptr<View>& view, const std::shared_ptr<ControllerReply>& reply,
                      const EngineOutcome& outcome) {
    const bool counted = !view->closed;  // a closed view was uncounted by its close
    view->closed = true;
    release_window(*view);
    list_for_popups(*view, false);
    view->publish_link();
    if (view->env) {
        if (counted && view->env->views > 0) --view->env->views;
        {
            std::lock_guard lock(view->env->links->mutex);
            view->env->links->by_session.erase(view->session_id);
        }
        view->env->by_session.erase(view->session_id);
        view->env->by_target.erase(view->target_id);
        if (view->env->cdp) {
            if (!view->target_id.empty())
                view->env->cdp->notify("Target.closeTarget", {{"targetId", view->target_id}}, "");
            if (!view->browser_context_id.empty())
                view->env->cdp->notify("Target.disposeBrowserContext", {{"browserContextId", view->browser_context_id}},
                                       "");
        }
    }
    (*reply)(creation_error(outcome));
}

// The session's set-up, before anything is loaded into it; the page's size
// too unless it waits for the window's frame to be measured.
std::vector<Step> session_setup(const View& view, bool with_size) {
    nlohmann::json patterns = nlohmann::json::array();
    // Every document request is held, so navigations can be refused before they
    // start and documents loaded as HTML can be served.
    patterns.push_back({{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}});
    // Their answers too: a redirect may lead to a URL callback's address.
    patterns.push_back({{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Response"}});
    for (const auto& scheme : view.schemes)
        patterns.push_back({{"urlPattern", virtual_origin_pattern(scheme)}, {"requestStage", "Request"}});
    // A page's every subresource request is held too, so that none reaches this
    // machine or its private network (see refuses_local_subresources).
    if (refuses_local_subresources(view)) patterns.push_back({{"urlPattern", "*"}, {"requestStage", "Request"}});
    std::vector<Step> steps{{"Page.enable", nlohmann::json::object()}};
    // The page's file inputs go to the web view's chooser, never to a dialog of the browser's own.
    if (view.options.has_file_chooser_handler)
        steps.push_back({"Page.setInterceptFileChooserDialog", {{"enabled", true}}});
    std::vector<Step> rest{
        {"Runtime.addBinding", {{"name", kHostBindingName}}},
        {"Page.addScriptToEvaluateOnNewDocument",
         {{"source", document_created_script(view.options.profile, view.credit_key) +
                         (view.options.registered_schemes.empty() ? std::string() : virtual_address_script(view.schemes))}}},
        // The browser tells of a title only when a document commits, before it has
        // one: every document watches its own, out of the page's reach.
        {"Runtime.addBinding", {{"name", kTitleBindingName}, {"executionContextName", kTitleWorldName}}},
        {"Page.addScriptToEvaluateOnNewDocument", {{"source", title_watch_script()}, {"worldName", kTitleWorldName}}},
        {"Emulation.setUserAgentOverride", {{"userAgent", view.default_user_agent}}},
    };
    if (with_size) rest.push_back({"Emulation.setDeviceMetricsOverride", device_metrics(view)});
    rest.push_back({"Fetch.enable", {{"patterns", std::move(patterns)}}});
    rest.push_back({"Runtime.enable", nlohmann::json::object()});
    for (auto& step : rest) steps.push_back(std::move(step));
    // An app page's context menu is the host's; a browser tab keeps the browser's own.
    if (view.options.profile == WebViewProfile::StrictDefault) {
        steps.push_back({"Runtime.addBinding", {{"name", kMenuBindingName}, {"executionContextName", kMenuWorldName}}});
        steps.push_back(
            {"Page.addScriptToEvaluateOnNewDocument", {{"source", context_menu_script()}, {"worldName", kMenuWorldName}}});
    }
    // A window on the browser display is never the active one there; its
    // page behaves as focused, as a headless page does.
    if (view.env && view.env->display) {
        steps.push_back({"Emulation.setFocusEmulationEnabled", {{"enabled", true}}});
        // A drag the page begins is the host's to carry on the person's display:
        // the browser's own would run on its display, where no pointer moves.
        steps.push_back({"Input.setInterceptDrags", {{"enabled", true}}});
    }
    return steps;
}

// A creation is answered once the session holds its document requests
// (Fetch is on) and the first entry of its history is known: the first load
// then starts while the page's renderer comes up. The rest of the set-up, the
// colour scheme and, on a display, the window and its frame are still under
// way: the load's document request and the commands for the page wait for
// them (setup_pending), so the document still commits with all of them.
struct CreationJoin {
    int to_answer = 2;
    int to_ready = 3;
    std::optional<std::string> fetch_failure;
    std::optional<std::string> setup_failure;
    std::shared_ptr<ControllerReply> reply;
};

void answer_creation(const std::shared_ptr<View>& view, const std::shared_ptr<ControllerReply>& reply) {
    if (!view->alive()) {
        abandon_creation(view, reply, step_failure("creation", "the browser went away"));
        return;
    }
    ControllerBundle bundle;
    bundle.controller = view;
    view->lane = std::make_shared<ViewLane>(view->env->cdp, view->session_id, view->gesture, view->touched,
                                            view->keep);
    view->lane->follow_pointer(view->place);
    view->lane->hold(view->setup_pending);
    bundle.direct_lane = view->lane;
    bundle.host_window = view->parent;
    bundle.composition_hosted = false;
    bundle.default_user_agent = view->default_user_agent;
    (*reply)(std::move(bundle));
}

void creation_answerable(const std::shared_ptr<View>& view, const std::shared_ptr<CreationJoin>& join) {
    if (--join->to_answer > 0) return;
    if (join->fetch_failure)
        abandon_creation(view, join->reply, step_failure("session set-up", *join->fetch_failure));
    else answer_creation(view, join->reply);
    join->reply.reset();
}

void creation_ready(const std::shared_ptr<View>& view, const std::shared_ptr<CreationJoin>& join) {
    if (--join->to_ready > 0) return;
    if (view->closed || !view->alive()) {
        release_requests_before_setup(*view, false);
        return;
    }
    if (join->setup_failure) {
        // Answered already, the creation cannot fail any more: the page
        // without its set-up is given up as one whose renderer went.
        orvane::log::error(kLogTarget, "the session set-up of {} failed: {}", view->webtag, *join->setup_failure);
        view->setup_pending = false;
        fail_held_commands(*view, WebViewError::web_view(fmt::format("session set-up: {}", *join->setup_failure)));
        release_requests_before_setup(*view, false);
        view->report(EngineProcessFailed{EngineProcessFailure::RenderProcessExited});
        return;
    }
    end_setup_hold(*view);
    release_requests_before_setup(*view, true);
}

void window_on_display(const std::shared_ptr<View>& view, std::move_only_function<void()> then);

// The set-up, the history's first entry, the console and the colour scheme
// are asked at once: the browser runs a session's commands in the order sent,
// so each still comes after the set-up.
void finish_creation(const std::shared_ptr<View>& view, std::optional<std::uint8_t> color_scheme,
                     std::shared_ptr<ControllerReply> reply) {
    auto join = std::make_shared<CreationJoin>();
    join->reply = std::move(reply);
    const bool on_display = view->env->display != nullptr;
    view->setup_pending = true;
    // The first window on the display is measured for its frame; the page's size waits for that.
    view->measuring = on_display && !view->env->window_insets;
    auto steps = session_setup(*view, !view->measuring);
    for (auto& step : steps)
        if (step.method == "Fetch.enable")
            step.answered = [view, join](const CdpResult& r) {
                if (!r) join->fetch_failure = fmt::format("Fetch.enable: {}", r.error().message);
                creation_answerable(view, join);
            };
    run_steps(view, std::move(steps), [view, join](std::expected<void, std::string> r) {
        if (!r) join->setup_failure = std::move(r.error());
        creation_ready(view, join);
    });
    view->call("Page.getNavigationHistory", nlohmann::json::object(), [view, join](CdpResult history) {
        if (history) {
            const auto& entries = (*history)["entries"];
            if (entries.is_array() && !entries.empty()) view->initial_history_entry = entries.front().value("id", -1);
        }
        creation_answerable(view, join);
    });
    // Its answer is not awaited: the browser enables the log before it runs
    // anything sent after, and a failure only loses the console's lines.
    if (view->capture_console)
        view->call("Log.enable", nlohmann::json::object(), [](CdpResult r) {
            if (!r)
                orvane::log::warn("orvane_webview::windows::controller", "console log capture unavailable: {}",
                                  fmt::format("Log.enable: {}", r.error().message));
        });
    if (color_scheme)
        run_steps(view, color_scheme_steps(*color_scheme, shows_open_web(*view)),
                  [view, join](std::expected<void, std::string> r) {
                      // Answered already, the creation only reports it, in the words it had.
                      if (!r)
                          orvane::log::warn("orvane_webview::windows::controller",
                                            "Failed to apply preferred color scheme at startup: {}",
                                            to_string(WebViewError::web_view(
                                                fmt::format("SetPreferredColorScheme failed: {}", r.error()))));
                      creation_ready(view, join);
                  });
    else creation_ready(view, join);
    if (on_display)
        window_on_display(view, [view, join] {
            if (view->alive()) window_known(view);
            else view->measuring = false;
            creation_ready(view, join);
        });
    else creation_ready(view, join);
}

// The window's size as the browser has it (its bounds for the target), once
// the browser has told it.
using BrowserWindowSize = std::shared_ptr<std::optional<std::pair<int, int>>>;

// The frame's height from a measure [outerWidth - innerWidth, outerHeight -
// innerHeight, innerWidth, innerHeight]: a frame that lies above the page and
// is no taller than a browser's bars. A page may have its window's new size
// before it hears of the window's own: the browser's size of the window then
// gives the frame with the page's size.
std::optional<int> frame_height_of(const nlohmann::json& v, const std::optional<std::pair<int, int>>& browser_size) {
    const bool numbers = v.is_array() && v.size() == 4 &&
                         std::all_of(v.begin(), v.end(), [](const auto& n) { return n.is_number_integer(); });
    if (!numbers || v[2].get<int>() <= 0 || v[3].get<int>() <= 0) return std::nullopt;
    const auto frame = [](int x, int y) { return x == 0 && y >= 0 && y <= kMaxWindowFrame ? std::optional(y) : std::nullopt; };
    if (auto own = frame(v[0].get<int>(), v[1].get<int>())) return own;
    if (!browser_size) return std::nullopt;
    return frame(browser_size->first - v[2].get<int>(), browser_size->second - v[3].get<int>());
}

// The browser's frame around the page in a window of a browser display, as
// the window's size less the page's, measured before the page's size is set.
// A window just made is resized by the browser after it comes up, and a
// measure taken meanwhile mixes the two sizes: a frame that neither the page's
// nor the browser's size of the window gives is measured again. The first one
// taken serves every later window.
void measure_window_frame(const std::shared_ptr<View>& view, BrowserWindowSize browser_size, int tries_left,
                          std::move_only_function<void()> then) {
    if (view->env && view->env->window_insets) {
        std::tie(view->inset_x, view->inset_y) = *view->env->window_insets;
        then();
        return;
    }
    view->call(
        "Runtime.evaluate",
        {{"expression", "[outerWidth - innerWidth, outerHeight - innerHeight, innerWidth, innerHeight]"},
         {"returnByValue", true}},
        [view, browser_size, tries_left, then = std::move(then)](CdpResult r) mutable {
            if (const auto frame = r ? frame_height_of((*r)["result"]["value"], *browser_size) : std::nullopt) {
                view->inset_x = 0;
                view->inset_y = *frame;
                if (view->env) view->env->window_insets = std::pair{0, view->inset_y};
                then();
                return;
            }
            if (!r || tries_left <= 0 || !view->alive()) {
                if (!r) orvane::log::warn(kLogTarget, "no frame measured for {}: {}", view->webtag, r.error().message);
                then();
                return;
            }
            schedule_ui_timer_task(Clock::now() + std::chrono::milliseconds(20),
                                   [view, browser_size, tries_left, then = std::move(then)]() mutable {
                                       measure_window_frame(view, browser_size, tries_left - 1, std::move(then));
                                   });
        });
}

// A view's window on the browser display: its id and size, and its frame.
// `then` goes once both are known; the size need not wait.
void window_on_display(const std::shared_ptr<View>& view, std::move_only_function<void()> then) {
    struct Pending {
        int left = 2;
        std::move_only_function<void()> then;
    };
    auto pending = std::make_shared<Pending>(Pending{2, std::move(then)});
    auto one_done = [view, pending] {
        if (--pending->left > 0) return;
        view->window_placed = view->window_id != 0;
        pending->then();
    };
    // Asked first: the browser answers it itself, while the measure waits for the page.
    auto browser_size = std::make_shared<std::optional<std::pair<int, int>>>();
    view->call_browser("Browser.getWindowForTarget", {{"targetId", view->target_id}},
                       [view, browser_size, one_done](CdpResult r) mutable {
                           if (r) {
                               view->window_id = r->value("windowId", 0);
                               const auto bounds = r->value("bounds", nlohmann::json::object());
                               const auto width = bounds.value("width", nlohmann::json());
                               const auto height = bounds.value("height", nlohmann::json());
                               if (width.is_number_integer() && height.is_number_integer())
                                   *browser_size = std::pair{width.get<int>(), height.get<int>()};
                           } else {
                               orvane::log::warn(kLogTarget, "no window for {}: {}", view->webtag, r.error().message);
                           }
                           one_done();
                       });
    measure_window_frame(view, browser_size, kWindowFrameTries, one_done);
}

}  // namespace

void ChromiumEngine::State::create_in(const std::shared_ptr<Environment>& env, const std::shared_ptr<View>& view,
                                      std::optional<std::uint8_t> color_scheme,
                                      std::shared_ptr<ControllerReply> reply) {
    view->env = env;
    ++env->views;
    ++env->idle_round;

    auto after_attach = [view, color_scheme, reply](CdpResult attached) mutable {
        if (!attached) {
            abandon_creation(view, reply, step_failure("Target.attachToTarget", attached.error().message));
            return;
        }
        view->session_id = attached->value("sessionId", std::string());
        // Answered by now: the browser answered its first command before this target's.
        view->default_user_agent = view->env->default_user_agent;
        view->env->by_session[view->session_id] = view;
        list_for_popups(*view, true);
        view->link = std::make_shared<PageLink>();
        view->link->webtag = view->webtag;
        view->link->native_identity = view->native_identity;
        view->link->cdp = view->env->cdp;
        view->link->session_id = view->session_id;
        view->link->credit_key = view->credit_key;
        {
            std::lock_guard lock(view->env->links->mutex);
            view->env->links->by_session[view->session_id] = view->link;
        }
        finish_creation(view, color_scheme, std::move(reply));
    };

    // The target's creation and, in a context of its own, that context's
    // download behaviour: both asked at once (the browser sets the behaviour
    // before it makes the target, in the order sent), the attach once both
    // are answered. A refused behaviour fails the creation as before, and
    // closes the target made meanwhile.
    struct TargetStep {
        bool behaviour_pending = false;
        std::optional<std::string> behaviour_failure;
        std::optional<CdpResult> created;
    };
    auto step = std::make_shared<TargetStep>();
    auto attach_when_ready = [view, reply, step, after_attach = std::move(after_attach)]() mutable {
        if (step->behaviour_pending || !step->created) return;
        auto created = std::move(*step->created);
        step->created.reset();
        if (created) {
            view->target_id = created->value("targetId", std::string());
            view->env->by_target[view->target_id] = view;
        }
        if (step->behaviour_failure) {
            abandon_creation(view, reply, step_failure("Browser.setDownloadBehavior", *step->behaviour_failure));
            return;
        }
        if (!created) {
            abandon_creation(view, reply, step_failure("Target.createTarget", created.error().message));
            return;
        }
        view->call_browser("Target.attachToTarget", {{"targetId", view->target_id}, {"flatten", true}},
                           std::move(after_attach));
    };
    auto attach = std::make_shared<decltype(attach_when_ready)>(std::move(attach_when_ready));
    auto create_target = [view, step, attach] {
        nlohmann::json params = {{"url", "about:blank"},
                                 {"newWindow", true},
                                 {"width", std::max(1, view->bounds.right - view->bounds.left)},
                                 {"height", std::max(1, view->bounds.bottom - view->bounds.top)}};
        if (auto& env = *view->env; env.display) {
            auto& slots = *env.window_slots;
            auto free_slot = std::find(slots.begin(), slots.end(), false);
            view->window_slot = int(free_slot - slots.begin());
            if (free_slot == slots.end()) slots.push_back(true);
            else *free_slot = true;
            const auto [left, top] = window_origin(view->window_slot);
            params["left"] = left;
            params["top"] = top;
            if (env.window_insets) {
                params["width"] = params["width"].get<int>() + env.window_insets->first;
                params["height"] = params["height"].get<int>() + env.window_insets->second;
            }
        }
        view->add_context(params);
        view->call_browser("Target.createTarget", std::move(params), [step, attach](CdpResult created) {
            step->created = std::move(created);
            (*attach)();
        });
    };

    if (!has_private_context(view->options)) {
        create_target();
        return;
    }
    // A private web view lives in a context of its own, in memory only, shared
    // with no other web view: nothing it stores outlives it or reaches another.
    view->call_browser(
        "Target.createBrowserContext", nlohmann::json::object(),
        [view, reply, step, attach, create_target = std::move(create_target)](CdpResult context) mutable {
            if (!context) {
                abandon_creation(view, reply, step_failure("Target.createBrowserContext", context.error().message));
                return;
            }
            view->browser_context_id = context->value("browserContextId", std::string());
            step->behaviour_pending = true;
            view->call_browser("Browser.setDownloadBehavior", download_behavior(*view->env, view->browser_context_id),
                               [step, attach](CdpResult r) {
                                   step->behaviour_pending = false;
                                   if (!r) step->behaviour_failure = r.error().message;
                                   (*attach)();
                               });
            create_target();
        });
}

// ---------------------------------------------------------------- ChromiumEngine

ChromiumEngine::ChromiumEngine(ChromiumEngineOptions options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
}

ChromiumEngine::~ChromiumEngine() {
    // The state belongs to the UI thread: it is shut down and released there.
    run_on_ui_thread([state = std::move(state_)] { state->shutdown(); });
}

void ChromiumEngine::create_controller(ControllerRequest request, ControllerReply reply) {
    state_->create(std::move(request), std::make_shared<ControllerReply>(std::move(reply)));
}

UnitResult ChromiumEngine::execute(EngineController& controller, WebViewCommand command) {
    auto& view = static_cast<View&>(controller);
    auto self = view.self.lock();
    if (!self) {
        reply_with_error(command, WebViewError::web_view("WebView controller is gone"));
        return {};
    }
    return execute_command(self, std::move(command));
}

void ChromiumEngine::finish_close(EngineController& controller) {
    auto& view = static_cast<View&>(controller);
    if (view.closed) return;
    view.closed = true;
    release_window(view);
    list_for_popups(view, false);
    if (view.lane) view.lane->close();
    fail_held_commands(view, WebViewError::web_view("the web view was closed"));
    view.publish_link();
    if (view.load_reply) {
        view.load_reply->send(std::unexpected(WebViewError::web_view("Navigate failed: the web view was closed")));
        view.load_reply.reset();
    }
    auto env = view.env;
    if (!env) return;
    {
        std::lock_guard lock(env->links->mutex);
        env->links->by_session.erase(view.session_id);
    }
    env->by_session.erase(view.session_id);
    env->by_target.erase(view.target_id);
    if (!env->cdp || env->phase == Environment::Phase::Gone) return;
    env->cdp->fail_session(view.session_id, "target closed");
    const std::string context = view.browser_context_id;
    env->cdp->call("Target.closeTarget", {{"targetId", view.target_id}}, "", [env, context](CdpResult) {
        if (!context.empty() && env->cdp)
            env->cdp->notify("Target.disposeBrowserContext", {{"browserContextId", context}}, "");
    });
    state_->view_gone(env);
}

void ChromiumEngine::stop_on_ui_thread() { state_->stop(); }

void ChromiumEngine::start_default_browser() {
    run_on_ui_thread([weak_state = std::weak_ptr<State>(state_)] {
        auto state = weak_state.lock();
        if (!state || state->options.profile_root.empty()) return;
        // Its outcome is for the web views that wait on it; a failure is logged there.
        state->with_environment(state->profile_folder(WebViewProfile::StrictDefault),
                                [](std::expected<std::shared_ptr<Environment>, EngineOutcome>) {});
    });
}

void ChromiumEngine::shutdown() {
    if (on_webview_ui_thread()) {
        state_->shutdown();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // Refused once the UI thread is stopped: the closure is dropped unrun.
    if (!run_on_ui_thread([state = state_, &done] {
            state->shutdown();
            done.set_value();
        }))
        return;
    finished.wait();
}

void ChromiumEngine::set_idle_browser_end(std::chrono::milliseconds wait) {
    run_on_ui_thread([weak_state = std::weak_ptr<State>(state_), wait] {
        if (auto state = weak_state.lock()) state->options.idle_browser_end = wait;
    });
}

std::vector<pid_t> ChromiumEngine::browser_pids() const {
    auto collect = [state = state_] {
        std::vector<pid_t> pids;
        for (const auto& [folder, env] : state->environments)
            if (env->cdp && !env->cdp->is_closed()) pids.push_back(env->cdp->pid());
        return pids;
    };
    if (on_webview_ui_thread()) return collect();
    std::promise<std::vector<pid_t>> done;
    auto result = done.get_future();
    if (!run_on_ui_thread([&] { done.set_value(collect()); })) return {};
    return result.get();
}

}  // namespace orvane::webview
