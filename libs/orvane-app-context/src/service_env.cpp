/*
 * Decides whether the app talks to its dev or prod service and at which server URL. At start-up,
 * resolve_service_env_at_start combines the app config with an override file, and
 * install_service_env fixes the result for the rest of the process. Queries read that installed
 * cell; several fall back to the app config before it exists, and current_service_env ends at Prod
 * when there is no config either. A later change to the file affects only next_launch_env, which
 * service_env_snapshot works out afresh under the file lock.
 */
#include "orvane/app_context/service_env.h"

#include <algorithm>
#include <memory>

#include "orvane/app_context/app_context.h"
#include "slots.h"
#include "orvane/base/text.h"

namespace orvane::app_context {
namespace {

// A function-local static is created on first use, in a thread-safe way, so the lock works even
// when first needed during static initialization.
std::mutex& file_mutex() {
    static std::mutex m;
    return m;
}

bool present_not_blank(const std::optional<std::string>& text) { return text && !base::is_blank(*text); }

bool contains(const std::vector<ServiceEnv>& envs, ServiceEnv env) {
    return std::find(envs.begin(), envs.end(), env) != envs.end();
}

// The trimmed `orvaneServer`, present only when not blank.
std::optional<std::string> single_server(const AppConfig& config) {
    if (!present_not_blank(config.orvane_server)) return std::nullopt;
    return std::string(base::trim_white_space(*config.orvane_server));
}

// Stands in for the state until one is installed. The override file is not consulted, so all three
// environments equal the config's.
ServiceEnvState default_service_env_state() {
    ServiceEnvState state;  // without a context: nothing selectable, everything prod
    if (const AppConfig* config = installed_app_config()) {
        state.selectable_envs = selectable_service_envs(config->env, config->orvane_servers, single_server(*config));
        state.server_url = config->orvane_server;
        state.default_server_url = config->orvane_server;
        state.build_env = state.current_env = state.next_launch_env = config->env;
    }
    return state;
}

std::optional<std::string> non_empty(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// The installed cell, kept while the owner lives; null before installation.
std::shared_ptr<const detail::ServiceEnvCell> service_env_cell() {
    return detail::StateRef()->installed.get(&detail::Installed::service_env);
}

}  // namespace

std::string ServiceEnvError::to_string() const {
    if (kind == Kind::NotInitialized) return "service env is not initialized";
    return message;
}

// A dev build can select only Dev. Otherwise each environment needs a server, and the single
// server counts for Prod alone: with servers.dev and a single server the result is Dev, Prod.
// `single_server` is tested for presence only, so callers pass none for a blank one.
std::vector<ServiceEnv> selectable_service_envs(ServiceEnv build_env, const OrvaneServers& servers,
                                                const std::optional<std::string>& single_server) {
    if (build_env == ServiceEnv::Dev) return {ServiceEnv::Dev};
    std::vector<ServiceEnv> envs;
    if (present_not_blank(servers.dev)) envs.push_back(ServiceEnv::Dev);
    if (present_not_blank(servers.prod) || single_server) envs.push_back(ServiceEnv::Prod);
    return envs;
}

ServiceEnvState resolve_service_env_at_start(const AppConfig& config, const std::filesystem::path& data_dir) {
    std::optional<ServiceEnv> file_env;
    {
        // The block ends the lock as soon as the file is read; the rest works on local values.
        auto guard = lock_service_env_file();
        // A bad file counts as no override at start-up.
        if (auto loaded = load_service_env(data_dir)) file_env = *loaded;
    }

    ServiceEnvState state;
    const std::optional<std::string> single = single_server(config);
    state.selectable_envs = selectable_service_envs(config.env, config.orvane_servers, single);
    state.build_env = config.env;
    if (config.env == ServiceEnv::Dev) {
        state.current_env = ServiceEnv::Dev;
    } else {
        const bool both = contains(state.selectable_envs, ServiceEnv::Dev) && contains(state.selectable_envs, ServiceEnv::Prod);
        // An override to Dev takes effect only if both environments are selectable. An empty
        // `file_env` compares unequal to Dev, so no override means Prod.
        state.current_env = file_env == ServiceEnv::Dev && both ? ServiceEnv::Dev : ServiceEnv::Prod;
    }
    const auto& per_env = state.current_env == ServiceEnv::Dev ? config.orvane_servers.dev : config.orvane_servers.prod;
    // The chosen environment's own URL comes first, and a blank one counts as missing and gives
    // way to the single server.
    state.server_url = present_not_blank(per_env) ? std::optional<std::string>(base::trim_white_space(*per_env)) : single;
    state.default_server_url = single;
    state.next_launch_env = state.current_env;
    return state;
}

std::expected<void, ServiceEnvError> install_service_env(const std::filesystem::path& data_dir,
                                                         ServiceEnvState state) {
    const detail::StateRef context;
    auto& installed = context->installed;
    auto held = installed.get(&detail::Installed::service_env);
    std::shared_ptr<const detail::ServiceEnvCell> candidate;
    if (!held) {
        candidate = std::make_shared<const detail::ServiceEnvCell>(detail::ServiceEnvCell{data_dir, std::move(state)});
        if (installed.set_once(&detail::Installed::service_env, candidate)) return {};
        // set_once failed, so another thread has filled the slot and this second read finds its
        // cell.
        held = installed.get(&detail::Installed::service_env);
    }
    // Once a candidate exists, `state` has been moved into it and must not be compared. If the
    // slot was already full, no candidate was made and `state` is still intact.
    const ServiceEnvState& wanted = candidate ? candidate->state : state;
    const std::filesystem::path& wanted_dir = candidate ? candidate->data_dir : data_dir;
    if (held->state == wanted && held->data_dir == wanted_dir) return {};
    return std::unexpected(ServiceEnvError::invalid("service env is already initialized"));
}

// Unlike current_service_env_state, this reports a missing installation as an error instead of
// substituting defaults.
std::expected<InstalledServiceEnv, ServiceEnvError> installed_service_env() {
    const auto cell = service_env_cell();
    if (cell == nullptr) return std::unexpected(ServiceEnvError::not_initialized());
    return InstalledServiceEnv{cell->data_dir, cell->state};
}

ServiceEnvState current_service_env_state() {
    if (const auto cell = service_env_cell()) return cell->state;
    return default_service_env_state();
}

ServiceEnv current_service_env() {
    if (const auto cell = service_env_cell()) return cell->state.current_env;
    if (const AppConfig* config = installed_app_config()) return config->env;
    return ServiceEnv::Prod;
}

// Reads the file without locking, so the caller should hold lock_service_env_file, as
// service_env_snapshot does. Taking the lock here as well would deadlock, since std::mutex is not
// recursive.
ServiceEnvState with_next_launch_env(const std::filesystem::path& data_dir, ServiceEnvState state) {
    std::optional<ServiceEnv> file_env;
    if (auto loaded = load_service_env(data_dir)) file_env = *loaded;
    if (file_env && state.build_env == ServiceEnv::Prod) {
        // In a prod build a file choice that is not selectable becomes Prod. A missing or
        // unreadable choice, or a dev build, gives the build environment.
        state.next_launch_env = contains(state.selectable_envs, *file_env) ? *file_env : ServiceEnv::Prod;
    } else {
        state.next_launch_env = state.build_env;
    }
    return state;
}

ServiceEnvState service_env_snapshot() {
    const auto cell = service_env_cell();
    if (cell == nullptr) return default_service_env_state();
    // The guard lives until the result has been computed, so the read inside with_next_launch_env
    // is covered.
    auto guard = lock_service_env_file();
    return with_next_launch_env(cell->data_dir, cell->state);
}

// Once a cell is installed its answer is final: an empty URL there gives none and does not fall
// back to the config.
std::optional<std::string> service_server_url() {
    if (const auto cell = service_env_cell()) return non_empty(cell->state.server_url);
    const AppConfig* config = installed_app_config();
    return config ? non_empty(config->orvane_server) : std::nullopt;
}

std::optional<std::string> default_server_url() {
    std::optional<std::string> url;
    if (const auto cell = service_env_cell()) url = cell->state.default_server_url;
    if (!url) {
        // Before installation the default state's value is `orvaneServer` too.
        if (const AppConfig* config = installed_app_config()) url = config->orvane_server;
    }
    return non_empty(url);
}

// The lock is released when the returned object is destroyed, so keep it in a named variable for
// as long as the file is in use.
std::unique_lock<std::mutex> lock_service_env_file() { return std::unique_lock<std::mutex>(file_mutex()); }

}  // namespace orvane::app_context
