// Reads of an instance's pages.
#include "orvane/ovapp/core/page_lookup.h"

#include <chrono>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_route.h"

namespace orvane::ovapp {
namespace {

std::string_view strip_view_extension(std::string_view path) {
    if (path.ends_with(".tsx") || path.ends_with(".jsx")) path.remove_suffix(4);
    return path;
}

}  // namespace

std::optional<std::string> match_configured_page(const OvApp& app, std::string_view path) {
    std::vector<std::string> paths;
    {
        auto manifest = app.lock_manifest();
        for (const auto& entry : manifest->manifest.pages) paths.push_back(entry.path);
    }
    const auto wanted = page_path_normal_form(path);
    const auto wanted_stem = strip_view_extension(wanted);
    for (const auto& configured : paths) {
        const auto normal = page_path_normal_form(configured);
        if (normal == wanted || strip_view_extension(normal) == wanted_stem) return configured;
    }
    return std::nullopt;
}

std::expected<std::shared_ptr<PageInstance>, OvAppError> current_page_instance(const OvApp& app) {
    auto state = app.lock_instance_state();
    auto pages = app.lock_page_session();
    if (pages->page_stack.empty()) return std::unexpected(OvAppError::web_view("No current page"));
    const auto& id = pages->page_stack.back();
    auto found = pages->page_table.find(id);
    if (found == pages->page_table.end())
        return std::unexpected(OvAppError::web_view(fmt::format("Current page instance not found: {}", id)));
    return found->second;
}

std::shared_ptr<PageInstance> find_page_instance_by_path(const OvApp& app, std::string_view path) {
    auto state = app.lock_instance_state();
    auto pages = app.lock_page_session();
    for (auto id = pages->page_stack.rbegin(); id != pages->page_stack.rend(); ++id) {
        auto found = pages->page_table.find(*id);
        if (found != pages->page_table.end() && found->second->path == path) return found->second;
    }
    if (auto indexed = pages->path_index.find(std::string(path)); indexed != pages->path_index.end()) {
        if (auto found = pages->page_table.find(indexed->second); found != pages->page_table.end()) return found->second;
    }
    std::shared_ptr<PageInstance> best;
    std::optional<std::chrono::steady_clock::time_point> best_time;
    for (const auto& [id, page] : pages->page_table) {
        if (page->disposed.load() || page->path != path) continue;
        std::optional<std::chrono::steady_clock::time_point> time;
        {
            std::lock_guard lock(page->binding_mutex);
            time = page->last_activity;
        }
        if (!best || (time && (!best_time || *time > *best_time))) {
            best = page;
            best_time = time;
        }
    }
    return best;
}

PageChromeState resolve_page_for_url(const OvApp& app, std::string_view url) {
    auto cut = url.substr(0, url.find('?'));
    cut = cut.substr(0, cut.find('#'));
    const auto matched = match_configured_page(app, cut).value_or(std::string(url));
    auto page = find_page_instance_by_path(app, url);
    if (!page) page = find_page_instance_by_path(app, matched);
    if (!page) return PageChromeState{};
    return page_chrome_state(*page);
}

std::optional<std::string> current_page_path(const OvApp& app) {
    auto page = current_page_instance(app);
    if (!page) return std::nullopt;
    return (*page)->path;
}

std::expected<std::string, OvAppError> current_page_or_error(const OvApp& app) {
    auto path = current_page_path(app);
    if (!path) return std::unexpected(OvAppError::runtime("No current page found"));
    return std::move(*path);
}

std::string entry_page_path(const OvApp& app) {
    auto manifest = app.lock_manifest();
    if (manifest->manifest.pages.empty()) return {};
    return manifest->manifest.pages.front().path;
}

std::shared_ptr<PageInstance> find_page_instance(const OvApp& app, std::string_view instance_key) {
    auto state = app.lock_instance_state();
    auto session = app.lock_page_session();
    const auto found = session->page_table.find(std::string(instance_key));
    return found == session->page_table.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<PageInstance>> app_page_snapshot(const OvApp& app) {
    std::vector<std::shared_ptr<PageInstance>> pages;
    auto state = app.lock_instance_state();
    auto session = app.lock_page_session();
    pages.reserve(session->page_table.size());
    for (const auto& [id, page] : session->page_table) pages.push_back(page);
    return pages;
}

bool ovapp_surface_call(const OvApp& app, std::string_view surface_id) {
    return app.lock_instance_state()->opened_surfaces.contains(std::string(surface_id));
}

}  // namespace orvane::ovapp
