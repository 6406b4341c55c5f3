#include "orvane/logic/install_ov_api.h"

#include <string>

#include "orvane/app_context/app_context.h"
#include "orvane/logic/capabilities.h"

namespace orvane::logic {
namespace {

// The global `ov`, which the runtime host created before any installer runs.
vesk::Result<vesk::Value> global_ov(const vesk::Context& context) {
    auto value = context.global().get("ov");
    if (!value) return std::unexpected(std::move(value.error()));
    if (!value->is_object()) return std::unexpected(vesk::host_error(vesk::kCodeInternal, "global 'ov' is not an object"));
    return value;
}

// The namespace `name` on `ov`: the object there, else a new empty one put there.
vesk::Result<vesk::Value> ensure_namespace(const vesk::Context& context, std::string_view name) {
    auto ov = global_ov(context);
    if (!ov) return ov;
    if (auto existing = ov->get(name); existing && existing->is_object()) return existing;
    auto created = context.new_object();
    if (auto done = ov->set(name, created); !done) return std::unexpected(std::move(done.error()));
    return created;
}

std::string_view host_env() {
    const auto* config = app_context::installed_app_config();
    return config && config->env == app_context::ServiceEnv::Dev ? "dev" : "prod";
}

}  // namespace

vesk::Result<void> install_ov_api(const vesk::Context& context) {
    auto ov = global_ov(context);
    if (!ov) return std::unexpected(std::move(ov.error()));

    // Decided once per context: a second run keeps the set and its `supports`.
    if (!supported_features(context)) {
        if (auto built = build_supported_features(context); !built) return built;
        if (auto done = ov->set("supports", new_ov_supports_function(context)); !done) return done;
    }

    auto env = ensure_namespace(context, "env");
    if (!env) return std::unexpected(std::move(env.error()));
    if (auto done = env->set("USER_DATA_PATH", context.string(kUserDataPath)); !done) return done;
    if (auto done = env->set("USER_CACHE_PATH", context.string(kUserCachePath)); !done) return done;

    auto host = ensure_namespace(context, "host");
    if (!host) return std::unexpected(std::move(host.error()));
    return host->set("env", context.string(host_env()));
}

}  // namespace orvane::logic
