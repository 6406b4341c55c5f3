// The page instance host: page requests, page creation, tab selection,
// eviction, target validation, and the web view, page service and document
// of every new page.
#include "orvane/ovapp/page/page_host.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <set>

#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "orvane/base/asset_reader.h"
#include "orvane/base/atomic_file.h"
#include "orvane/base/error_page.h"
#include "orvane/base/limits.h"
#include "orvane/messaging/async_receive.h"
#include "orvane/ovapp/common/first_of.h"
#include "orvane/ovapp/appservice/logic_worker.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/page/instance_records.h"
#include "orvane/ovapp/page/page_disposal.h"
#include "orvane/ovapp/page/page_document.h"
#include "orvane/ovapp/page/page_session_hooks.h"
#include "orvane/ovapp/page/webview_budget.h"
#include "orvane/ovapp/core/bundle_files.h"
#include "orvane/ovapp/core/manifest_loading.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_config.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/core/page_route.h"
#include "common/log_line.h"
#include "page/page_internal.h"
#include "page/process_state.h"
#include "common/spawn.h"

namespace orvane::ovapp {
namespace {

using log::Level;

std::string lower_ascii(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

std::shared_ptr<appservice::LogicInstance> logic_instance_of(const OvApp& app) { return ovapp_arc_binding(app); }

// A plugin page address as pages write it: "{plugin id}/{page}"; none for ov://
// addresses and for the "plugin/" form.
std::optional<std::pair<std::string, std::string>> parse_plugin_uri(std::string_view address) {
    if (address.starts_with("ov://") || address.starts_with("plugin/")) return std::nullopt;
    const auto slash = address.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    return std::pair{std::string(address.substr(0, slash)), std::string(address.substr(slash + 1))};
}

// The page map (name -> path) of an installed plugin's ovplugin.json; none when
// the plugin is not installed, or the file is missing, unreadable, not JSON or
// without a `pages` array. The file is opened confined to the plugin's version
// directory: one that lies outside it (a link) or passes the manifest cap
// declares no page at all.
std::optional<std::map<std::string, std::string>> load_plugin_manifest(const OvApp& app, const std::string& name,
                                                                       const OvPlugin& plugin) {
    if (!app.app_context()) return std::nullopt;
    const auto dir = resolve_plugin_resource(*app.app_context(), {{name, plugin}}, name, "");
    if (!dir) return std::nullopt;
    const auto file = *dir / "ovplugin.json";
    auto reader = platform::open_asset_reader(*dir, "ovplugin.json");
    if (!reader) {
        if (reader.error().kind == platform::PlatformError::Kind::InvalidParameter) return std::map<std::string, std::string>{};
        return std::nullopt;
    }
    const auto text = reader->read_all(base::kMaxManifestBytes);
    if (!text) {
        if (text.error() == std::errc::file_too_large) return std::map<std::string, std::string>{};
        return std::nullopt;
    }
    auto value = nlohmann::json::parse(*text, nullptr, false);
    if (value.is_discarded()) {
        detail::log_event(Level::Warn, {app.app_id()}, "Failed to parse plugin manifest {}: not valid JSON",
                          file.string());
        return std::nullopt;
    }
    if (!value.is_object() || !value.contains("pages") || !value["pages"].is_array()) return std::nullopt;
    std::map<std::string, std::string> pages;
    for (const auto& entry : value["pages"]) {
        if (!entry.is_object()) continue;
        const auto name = entry.value("name", std::string());
        const auto path = entry.value("path", std::string());
        if (!name.empty() || !path.empty()) pages.emplace(name, path);
    }
    return pages;
}

std::expected<void, OvAppError> ensure_plugin_page(const OvApp& app, const Route& route) {
    const std::string& plugin_id = *route.plugin_id;
    auto not_found = [&] {
        return std::unexpected(OvAppError::resource_not_found(fmt::format("plugin/{}/{}", plugin_id, route.page_path)));
    };
    std::optional<OvPlugin> plugin;
    std::string plugin_name;
    {
        auto manifest = app.lock_manifest();
        for (const auto& [name, entry] : manifest->manifest.plugins) {
            if (name == plugin_id || entry.ov_plugin_id == plugin_id) {
                plugin = entry;
                plugin_name = name;
                break;
            }
        }
    }
    if (!plugin) return not_found();

    const auto address = std::string_view(route.target).substr(0, route.target.find('?'));
    std::string inner = route.page_path;
    if (auto parsed = parse_plugin_uri(address)) {
        inner = parsed->second;
    } else if (auto prefixed = appservice::parse_plugin_path(address)) {
        inner = prefixed->second;
    }

    // Plug-in pages live inside the plug-in's folder.
    for (std::string_view wanted : {std::string_view(inner), std::string_view(route.page_path)}) {
        wanted = page_path_normal_form(wanted);
        if (wanted.find('\\') != std::string_view::npos || !is_plain_relative_path(wanted)) return not_found();
    }

    // A plug-in whose install is missing or is not this app's (no marker, or
    // another plug-in's) has no page at all: refused here, not at its files.
    if (!app.app_context())
        return std::unexpected(OvAppError::resource_not_found(fmt::format("Plugin directory not found: {}", plugin_name)));
    if (auto install = resolve_plugin_resource(*app.app_context(), {{plugin_name, *plugin}}, plugin_name, ""); !install)
        return std::unexpected(install.error());

    std::map<std::string, std::string> declared = plugin->pages;
    if (declared.empty()) {
        auto loaded = load_plugin_manifest(app, plugin_name, *plugin);
        if (!loaded) return {};
        declared = std::move(*loaded);
    }
    const auto wanted_inner = page_path_normal_form(inner);
    const auto wanted_path = page_path_normal_form(route.page_path);
    for (const auto& [name, path] : declared) {
        for (auto candidate : {page_path_normal_form(name), page_path_normal_form(path)}) {
            if (!candidate.empty() && (candidate == wanted_inner || candidate == wanted_path)) return {};
        }
    }
    return not_found();
}

bool page_left_session(const OvApp& app, const PageInstance& page) {
    if (page_is_departed(page)) return true;
    auto session = app.lock_page_session();
    return !session->page_table.contains(page.instance_id);
}

void log_creation_failure(const OvApp& app, const PageInstance& page, const std::string& text) {
    const detail::LogTags fields{app.app_id(), page.path};
    if (page_left_session(app, page)) {
        detail::log_event(Level::Debug, fields, "Cancelled WebView creation for departed page: {}", text);
    } else {
        detail::log_event(Level::Error, fields, "Failed to create WebView: {}", text);
    }
}

}  // namespace

ParsedPageRequest parse_page_request(const OvApp& app, std::string_view target) {
    ParsedPageRequest request;
    request.route = std::string(target);
    auto parsed = parse_ov_page_url(app, target);
    if (parsed) {
        request.path = format_route_key(*parsed);
        request.query = parsed->query;
        if (request.query) {
            if (const auto hash = request.query->find('#'); hash != std::string::npos) {
                request.fragment = request.query->substr(hash + 1);
                request.query->erase(hash);
            }
        }
        return request;
    }
    detail::log_event(Level::Error, {app.app_id()}, "Failed to resolve page url '{}': {}", target,
                      to_string(parsed.error()));
    const auto mark = target.find('?');
    request.path = std::string(target.substr(0, mark));
    if (mark != std::string_view::npos) request.query = std::string(target.substr(mark + 1));
    return request;
}

std::shared_ptr<PageInstance> create_page_instance(const std::shared_ptr<OvApp>& app, std::string_view path) {
    return build_page(app, path, PageBuildOptions{false, false});
}

void sync_tab_selection(OvApp& app, const PageInstance& page, std::string_view path) {
    (void)page;
    if (path.empty()) return;
    auto state = app.lock_instance_state();
    if (!state->tab_bar) return;
    if (auto index = tabbar_page_index(state->tab_bar->items, path)) {
        state->tab_bar->selected_index = static_cast<std::int32_t>(*index);
    }
}

std::size_t page_limit(const OvApp& app) {
    constexpr std::size_t kBaseLimit = 10;
    auto state = app.lock_instance_state();
    return kBaseLimit + (state->tab_bar ? state->tab_bar->items.size() : 0);
}

void evict_inactive_page(OvApp& app) {
    constexpr std::string_view kEvictedReason = "PageInstance evicted while waiting for view response";
    const auto limit = page_limit(app);
    std::shared_ptr<PageInstance> victim;
    std::optional<DelayedPageTaskHandle> dispose;
    {
        auto session = app.lock_page_session();
        const auto counted = std::count_if(session->page_table.begin(), session->page_table.end(),
                                           [](const auto& entry) { return !entry.second->launch_page; });
        if (static_cast<std::size_t>(counted) <= limit) return;

        std::set<std::string> protected_ids(session->page_stack.begin(), session->page_stack.end());
        for (const auto& [path, id] : session->path_index) protected_ids.insert(id);

        std::optional<std::chrono::steady_clock::time_point> earliest;
        for (const auto& [id, page] : session->page_table) {
            if (page->launch_page || protected_ids.contains(id)) continue;
            std::optional<std::chrono::steady_clock::time_point> active;
            {
                std::lock_guard lock(page->binding_mutex);
                active = page->last_activity;
            }
            if (!active) continue;
            if (!earliest || *active < *earliest) {
                earliest = active;
                victim = page;
            }
        }
        if (!victim) return;
        session->page_table.erase(victim->instance_id);

        page_mark_unloaded(*victim);
        if (auto pending = session->delayed_disposes.find(victim->instance_id);
            pending != session->delayed_disposes.end()) {
            dispose.emplace(std::move(pending->second));
            session->delayed_disposes.erase(pending);
        }
        cancel_view_calls_with_reason({victim->instance_id}, kEvictedReason);
        session->queued_events.erase(victim->instance_id);
    }
    dispose.reset();  // ends the pending dispose without disposing
    // The evicted document's bridge work ends as an unload's does; no lock is
    // held while its signals fire and its channel closes go out.
    if (auto hooks = detail::PageStateRef()->installed.get(&detail::PageInstalled::page_session_hooks))
        hooks->revoke_page_document(*victim, kEvictedReason);
    // Only then is its service ended, so that its logic hears the eviction as
    // the reason its channels close.
    if (auto asked = call_page_service(app, victim->path, victim->instance_id); !asked) {
        detail::log_event(Level::Warn, {app.app_id(), victim->path}, "Failed to request page termination: {}",
                          to_string(asked.error()));
    }
    auto webview = page_webview_handle(*victim);
    page_unbind_webview(*victim);
    if (webview) destroy_webview(victim->webtag, webview);
    detail::log_event(Level::Info, {app.app_id(), victim->path}, "Evicted inactive page: {}", victim->path);
}

std::string map_virtual_page_url(std::string_view url) {
    constexpr std::string_view kHttps = "https://";
    constexpr std::string_view kSuffix = ".ov.localhost";
    if (url.size() < kHttps.size() || lower_ascii(url.substr(0, kHttps.size())) != kHttps) return std::string(url);
    const auto rest = url.substr(kHttps.size());
    const auto end = rest.find_first_of("/?#");
    const auto host = lower_ascii(rest.substr(0, end));
    if (host.size() <= kSuffix.size() || !host.ends_with(kSuffix)) return std::string(url);
    const auto authority = std::string_view(host).substr(0, host.size() - kSuffix.size());
    const auto tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    return fmt::format("ov://{}{}", authority, tail);
}

bool page_navigation_policy(std::string_view app_id, std::string_view url) {
    const auto mapped = map_virtual_page_url(url);
    const auto colon = mapped.find(':');
    // Exact comparison: "OV:" is another scheme and goes outside like any other.
    const auto scheme = std::string_view(mapped).substr(0, colon);
    if (scheme == "ov" || scheme == "data" || scheme == "blob") return false;
    if (scheme == "about") return true;
    open_url_externally(OpenUrlRequest{std::string(app_id), mapped, false});
    return true;
}

bool page_new_window_policy(std::string_view app_id, std::string_view url) {
    open_url_externally(OpenUrlRequest{std::string(app_id), map_virtual_page_url(url), true});
    return true;
}

PageWebViewRequest page_webview_request(const OvApp& app, const std::shared_ptr<PageInstance>& page) {
    PageWebViewRequest request;
    request.webtag = page->webtag;
    request.delegate = page;
    request.schemes.emplace("ov", [weak = std::weak_ptr<PageInstance>(page)]() -> std::shared_ptr<PageSchemeHandler> {
        auto bound = weak.lock();
        if (!bound) return nullptr;
        return std::make_shared<PageSchemeHandler>(PageSchemeHandler{std::move(bound)});
    });
    request.navigation_policy = [app_id = app.app_id()](std::string_view url) {
        return page_navigation_policy(app_id, url);
    };
    request.new_window_policy = [app_id = app.app_id()](std::string_view url) {
        return page_new_window_policy(app_id, url);
    };
    return request;
}

namespace {

std::expected<std::shared_ptr<PageWebView>, OvAppError> make_page_webview(const OvApp& app,
                                                                          const std::shared_ptr<PageInstance>& page) {
    std::expected<std::shared_ptr<PageWebView>, OvAppError> created = std::shared_ptr<PageWebView>();
    if (auto factory = installed_page_webview_factory()) created = (*factory)(app, *page, page_webview_request(app, page));
    return created;
}

}  // namespace

void create_page_webview(const std::shared_ptr<OvApp>& app, const std::shared_ptr<PageInstance>& page,
                         asio::any_io_executor executor) {
    page->webview_creating.store(1);
    detail::spawn_detached(std::move(executor), page_service_creation_task(app, page, make_page_webview(*app, page)));
}

void start_page_webview_creation(const std::shared_ptr<PageInstance>& page, asio::any_io_executor executor) {
    if (page->webview_discarded.load() == 0) return;
    if (page->webview_creating.exchange(1) == 1) return;
    page->webview_discarded.store(0);
    page->webview_ready.publish(PageWebViewReadyChannel::State::Pending);
    auto app = page->app.lock();
    if (!app) {
        on_page_webview_created(*page, nullptr, std::string("ovapp is gone"));
        return;
    }
    detail::spawn_detached(std::move(executor), page_webview_recreation_task(app, page, make_page_webview(*app, page)));
}

asio::awaitable<void> page_webview_recreation_task(std::shared_ptr<OvApp> app, std::shared_ptr<PageInstance> page,
                                                   std::expected<std::shared_ptr<PageWebView>, OvAppError> created) {
    const detail::LogTags fields{app->app_id(), page->path};
    if (!created) {
        const auto text = to_string(created.error());
        log_creation_failure(*app, *page, text);
        // The page had a web view: the next wait tries once more.
        page->webview_discarded.store(1);
        on_page_webview_created(*page, nullptr, text);
        co_return;
    }
    auto webview = std::move(*created);
    std::optional<std::string> failure;
    if (webview) {
        page_bind_webview(*page, webview);
        if (auto loaded = load_page_document(*app, *page); !loaded) {
            const auto text = to_string(loaded.error());
            std::shared_ptr<PageWebView> bound;
            {
                std::lock_guard lock(page->binding_mutex);
                bound.swap(page->webview);
            }
            if (bound) destroy_webview(page->webtag, bound);
            webview.reset();
            page->webview_discarded.store(1);
            detail::log_event(Level::Warn, fields, "failed to reload discarded page WebView: {}", text);
            failure = text;
        }
    }
    on_page_webview_created(*page, std::move(webview), std::move(failure));
    co_return;
}

void discard_page_webview(PageInstance& page) {
    std::shared_ptr<PageWebView> webview;
    {
        std::lock_guard lock(page.binding_mutex);
        webview.swap(page.webview);
    }
    if (!webview) {
        page.webview_discarded.store(1);
        return;
    }
    destroy_webview(page.webtag, webview);
    // Its document is gone: so is that document's bridge work.
    if (auto hooks = detail::PageStateRef()->installed.get(&detail::PageInstalled::page_session_hooks))
        hooks->revoke_page_document(page, "Page unloaded");
    {
        // The next document starts over: its events wait for it, onReady goes out again.
        std::lock_guard lock(page.state_mutex);
        page.state.document_load_state = DocumentLoadState::NotStarted;
        page.state.ready_delivered = false;
        page.state.bridge_connected = false;
    }
    // Waiters now wait for the next creation.
    page.webview_ready.publish(PageWebViewReadyChannel::State::Pending);
    page.webview_creating.store(0);
    page.webview_discarded.store(1);
}

void wait_page_webview_ready(const std::shared_ptr<PageInstance>& page, PageWebViewReadyChannel::Waiter waiter) {
    if (page->webview_discarded.load() == 1) start_page_webview_creation(page);
    page->webview_ready.subscribe(std::move(waiter));
}

namespace {

// A page whose first web view could not be made leaves the app: nothing of it
// stays in the page session, its service is ended, the surfaces that show it
// close and it is marked unloaded (its view goes in on_page_webview_created).
void remove_failed_page(OvApp& app, PageInstance& page) {
    std::optional<DelayedPageTaskHandle> dispose;
    bool held = false;
    {
        auto session = app.lock_page_session();
        held = session->page_table.erase(page.instance_id) > 0;
        std::erase(session->page_stack, page.instance_id);
        std::erase_if(session->path_index, [&](const auto& entry) { return entry.second == page.instance_id; });
        session->page_instances.erase(page.instance_id);
        session->queued_events.erase(page.instance_id);
        if (auto pending = session->delayed_disposes.find(page.instance_id);
            pending != session->delayed_disposes.end()) {
            dispose.emplace(std::move(pending->second));
            session->delayed_disposes.erase(pending);
        }
    }
    if (dispose) (void)dispose->send(true);
    // Whatever waited on the page hears it is gone, as on every other removal.
    cancel_view_calls_with_reason({page.instance_id}, "PageInstance removed while waiting for view response");
    if (auto hooks = detail::PageStateRef()->installed.get(&detail::PageInstalled::page_session_hooks))
        hooks->revoke_page_document(page, "Page unloaded");
    // A page already taken out (closed, evicted) had its service ended there.
    if (held) (void)call_page_service(app, page.path, page.instance_id);
    close_instance_surfaces(app, page.instance_id, LifecycleReason::Programmatic);
    page_unbind_webview(page);
}

}  // namespace

namespace {

using detail::kDefaultServiceWait;

// "10" for whole seconds, else the decimal fraction ("0.05").
std::string seconds_text(std::chrono::milliseconds wait) {
    if (wait.count() % 1000 == 0) return fmt::format("{}", wait.count() / 1000);
    return fmt::format("{}", static_cast<double>(wait.count()) / 1000.0);
}

using ServiceAnswer = messaging::RecvResult<appservice::CreatePageReply>;

// The reply of the app's logic to a page-service request. An isolated page
// waits a bounded time: it has a surface of its own, and a service that never
// comes must not leave that surface blank forever.
asio::awaitable<std::expected<void, std::string>> await_page_service(const PageInstance& page,
                                                                     messaging::OneshotReceiver<appservice::CreatePageReply> answer) {
    std::optional<ServiceAnswer> replied;
    if (page.isolated) {
        const auto limit = isolated_page_service_wait();
        const bool in_time =
            co_await finishes_within(result_into(messaging::async_receive(answer, asio::use_awaitable), replied), limit);
        if (!in_time || !replied) {
            co_return std::unexpected(fmt::format("no opener created this isolated page's Logic service within {}s; "
                                                  "an isolated instance must be opened through ov.surface",
                                                  seconds_text(limit)));
        }
        if (!*replied) co_return std::unexpected(std::string("page svc ready channel closed before the opener created it"));
    } else {
        replied.emplace(co_await messaging::async_receive(answer, asio::use_awaitable));
        if (!*replied) {
            co_return std::unexpected(fmt::format("PageInstance service creation channel closed: {}",
                                                  messaging::to_string(replied->error())));
        }
    }
    if (!**replied) {
        co_return std::unexpected(
            fmt::format("PageInstance service creation failed: {}", to_string((*replied)->error())));
    }
    co_return std::expected<void, std::string>{};
}

}  // namespace

void set_isolated_page_service_wait(std::optional<std::chrono::milliseconds> wait) {
    detail::PageStateRef()->isolated_service_wait.store(wait ? wait->count() : kDefaultServiceWait);
}

std::chrono::milliseconds isolated_page_service_wait() {
    const auto wait = detail::PageStateRef()->isolated_service_wait.load();
    if (wait == kDefaultServiceWait) return kIsolatedPageServiceWait;
    return std::chrono::milliseconds(wait);
}

asio::awaitable<void> page_service_creation_task(std::shared_ptr<OvApp> app, std::shared_ptr<PageInstance> page,
                                                 std::expected<std::shared_ptr<PageWebView>, OvAppError> created) {
    if (!created) {
        const auto text = to_string(created.error());
        log_creation_failure(*app, *page, text);
        remove_failed_page(*app, *page);
        on_page_webview_created(*page, nullptr, text);
        co_return;
    }
    auto webview = std::move(*created);
    if (webview) page_bind_webview(*page, webview);

    std::optional<std::string> failure;
    auto [reply, answer] = messaging::oneshot<appservice::CreatePageReply>();
    if (auto sent = request_page_service(*app, *page, std::move(reply)); !sent) {
        failure = fmt::format("PageInstance service creation failed: {}", to_string(sent.error()));
    } else if (auto service = co_await await_page_service(*page, std::move(answer)); !service) {
        failure = std::move(service.error());
    } else if (webview) {
        if (auto loaded = load_page_document(*app, *page); !loaded) {
            failure = fmt::format("Failed to load HTML for page: {}", to_string(loaded.error()));
        } else if (auto mounted = notify_page_instance(app, page->instance_id, PageInstanceEvent::mounted());
                   !mounted) {
            failure = fmt::format("Failed to mount page instance: {}", to_string(mounted.error()));
        }
    }
    // A first creation that failed anywhere leaves nothing of the page behind.
    if (failure) remove_failed_page(*app, *page);
    on_page_webview_created(*page, std::move(webview), std::move(failure));
}

namespace {

// Disposed, or taken out of its app (closed, evicted, its creation failed). A
// page that is only unloaded (its logic restarting, or left behind on the
// stack) stays and keeps its view for its next document.
bool page_left_its_app(const PageInstance& page) {
    if (page.disposed.load()) return true;
    auto app = page.app.lock();
    return !app || !app->has_page_instance(page.instance_id);
}

}  // namespace

void on_page_webview_created(PageInstance& page, std::shared_ptr<PageWebView> webview,
                             std::optional<std::string> failure) {
    {
        std::lock_guard lock(page.state_mutex);
        page.state.webview_failure = failure;
    }
    page.webview_creating.store(0);
    if (failure) {
        page.webview_ready.publish(PageWebViewReadyChannel::State::Failed, *failure);
    } else {
        page.webview_ready.publish(PageWebViewReadyChannel::State::Ready);
        // One more live web view: hidden tab pages beyond the budget let theirs go.
        if (webview) discard_hidden_tab_webviews();
    }
    if (!webview || !page_left_its_app(page)) return;
    // The page left while its view was being made: the view goes with it.
    {
        std::lock_guard lock(page.binding_mutex);
        if (page.webview == webview) page.webview.reset();
    }
    destroy_webview(page.webtag, webview);
}

std::expected<void, OvAppError> request_page_service(const OvApp& app, const PageInstance& page,
                                                     messaging::OneshotSender<appservice::CreatePageReply> reply) {
    if (!has_logic_entry(app)) {
        (void)reply.send(appservice::CreatePageReply());
        return {};
    }
    auto instance = logic_instance_of(app);
    if (!instance) return std::unexpected(OvAppError::channel_error("sending on a closed channel"));
    return app_service_send(app, appservice::CreatePage{std::move(instance), page.path, page.instance_id,
                                                        std::move(reply)});
}

std::expected<void, OvAppError> call_page_service(const OvApp& app, std::string_view page_path,
                                                  std::string_view page_instance_id) {
    auto instance = logic_instance_of(app);
    if (!instance) return std::unexpected(OvAppError::channel_error("sending on a closed channel"));
    return app_service_send(app, appservice::TerminatePage{std::move(instance), std::string(page_path),
                                                           std::string(page_instance_id)});
}

std::string page_document_path(const PageInstance& page) {
    // "plugin/<name>" names the plug-in's directory, not a file.
    if (auto plugin = appservice::parse_plugin_path(page.path); plugin && plugin->second.empty()) return page.path;
    return page_file_name(page.path, "html").value_or(page.path);
}

std::string page_base_url(const PageInstance& page) {
    const auto path = page_document_path(page);
    if (auto plugin = appservice::parse_plugin_path(path)) {
        if (plugin->second.empty()) return fmt::format("ov://plugin/{}", plugin->first);
        return fmt::format("ov://plugin/{}/{}", plugin->first, plugin->second);
    }
    return fmt::format("ov://ovapp/{}/{}", page.app_id, path);
}

std::expected<void, OvAppError> load_page_document(const OvApp& app, PageInstance& page) {
    std::optional<std::string> config_error;
    {
        std::lock_guard lock(page.state_mutex);
        page.state.unloaded = false;
        config_error = page.state.config_error;
    }
    const auto base_url = page_base_url(page);
    std::string document;
    if (config_error) {
        document = base::render_error_page_html("Page configuration error", *config_error, "Retry", base_url);
    } else {
        std::optional<std::string> nonce;
        {
            std::lock_guard lock(page.nonce_mutex);
            nonce = page.bridge_nonce;
        }
        document = build_page_document(app, page_document_path(page), nonce);
    }
    auto webview = page_webview_handle(page);
    if (!webview) return std::unexpected(OvAppError::web_view("WebView not ready"));
    {
        // A new document: its bridge has yet to connect, and it is the page's own again.
        std::lock_guard lock(page.state_mutex);
        page.state.bridge_required = document_uses_page_bridge(document);
        page.state.bridge_connected = false;
        page.state.parked = false;
    }
    return webview->load_document(document, base_url);
}

std::expected<void, OvAppError> ensure_page_target(const OvApp& app, const Route& route) {
    if (route.plugin_id) return ensure_plugin_page(app, route);
    const auto path = page_path_normal_form(route.page_path);
    if (path.empty() || !match_configured_page(app, path)) {
        return std::unexpected(OvAppError::resource_not_found(route.page_path));
    }
    return {};
}

}  // namespace orvane::ovapp
