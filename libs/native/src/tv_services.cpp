/*
 * Turns a path that a mini-app hands to the TV bridge into a root folder and a path relative to
 * it. The JS context yields the calling app, the app's resource scope decides whether the path may
 * be used, and the accepted local path is then matched against the app's folders. The service
 * object has no fields, so calls share no state.
 */
#include "tv_services.h"

#include <system_error>

#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/bridge/browser_authority.h"
#include "orvane/ovapp/bridge/session.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/ovapp.h"
#include "ostrel/tv/bridge/errors.h"

namespace ostrel::native {
namespace {

namespace fs = std::filesystem;
using tv::bridge::ScopedFile;

// `path` below `root` as given or in canonical form.
std::optional<ScopedFile> beneath(const fs::path& path, const fs::path& root) {
    if (root.empty()) return std::nullopt;
    std::error_code ignored;
    // Both forms are needed because the path may already have its symbolic links resolved: with
    // root /a linking to /b, the file /b/f lies below the second base only.
    for (const fs::path& base : {root, fs::weakly_canonical(root, ignored)}) {
        const fs::path relative = path.lexically_normal().lexically_relative(base.lexically_normal());
        // For root /r, the path /r/../x normalises to /x and gives "../x", which is refused; the
        // root itself gives "." and is refused too.
        if (!relative.empty() && relative != "." && *relative.begin() != "..") return ScopedFile{base, relative};
    }
    return std::nullopt;
}

class OvAppTvServices final : public tv::bridge::TvBridgeServices {
public:
    std::expected<ScopedFile, vesk::Error> resolve_app_file(const vesk::Context& context,
                                                            std::string_view path) const override {
        auto instance = orvane::ovapp::appservice::ovapp_from_js_context(context);
        if (!instance) return std::unexpected(std::move(instance.error()));
        auto app = std::dynamic_pointer_cast<orvane::ovapp::OvApp>(*instance);
        if (!app) return std::unexpected(tv::bridge::tv_api_error(tv::bridge::kCodeInternal, "caller has no app scope"));
        auto local = orvane::ovapp::bridge::check_resource_scope(orvane::ovapp::bridge::host_call_context_for_app(app), path);
        // The resolver's own words ("directory traversal not allowed"), not its display form.
        if (!local) {
            const auto& refusal = local.error();
            return std::unexpected(tv::bridge::tv_api_error(
                tv::bridge::kCodeInvalidArg, refusal.message.empty() ? orvane::ovapp::to_string(refusal) : refusal.message));
        }
        std::vector<fs::path> roots{app->user_data_dir(), app->user_cache_dir(), app->session_temp_dir(), app->bundle_dir()};
        // The first matching root wins, so the active bundle goes ahead of the other folders.
        if (auto active = orvane::ovapp::ovapp_bundle_dir(*app)) roots.insert(roots.begin(), *active);
        for (const auto& root : roots)
            if (auto scoped = beneath(*local, root)) return *scoped;
        // A granted temporary file may lie elsewhere: its own folder is the root.
        return ScopedFile{local->parent_path(), local->filename()};
    }
};

}  // namespace

std::shared_ptr<const tv::bridge::TvBridgeServices> make_tv_bridge_services() {
    return std::make_shared<OvAppTvServices>();
}

}  // namespace ostrel::native
