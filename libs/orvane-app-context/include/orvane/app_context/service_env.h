#pragma once
// The service environment: whether this run talks to the development (`dev`) or
// the production (`prod`) cloud service, which server address that implies, and
// the per-user override file `service-env.json` through which a production build
// can be switched to `dev` for its next start.
//
// The bootstrap computes the run's state with resolve_service_env_at_start and
// installs it once with install_service_env; it never changes during the run. A
// switch requested at run time rewrites the file only; it shows as
// `next_launch_env` in service_env_snapshot and takes effect at the next start.
//
// `service-env.json` lives at <data dir>/app_state/service-env.json and holds one
// JSON object with the string member `serviceEnv` ("dev" or "prod", white space
// around it allowed); the reading is strict (see load_service_env).
//
// Threads: everything here may be called from any thread. The installed state is
// read without a lock. Every read of the file that decides an environment, and
// every write of it, is serialised by the process-wide file lock
// (lock_service_env_file); it is not re-entrant.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/app_context/app_config.h"

namespace orvane::app_context {

// The service environment of one run.
struct ServiceEnvState {
    // The environments this build can use: no duplicates, dev before prod.
    std::vector<ServiceEnv> selectable_envs;
    // The server address in force for current_env.
    std::optional<std::string> server_url;
    // The build's single `orvaneServer` address, trimmed.
    std::optional<std::string> default_server_url;
    // The `env` the build was made for.
    ServiceEnv build_env = ServiceEnv::Prod;
    // The environment this run uses.
    ServiceEnv current_env = ServiceEnv::Prod;
    // The environment the next start will use.
    ServiceEnv next_launch_env = ServiceEnv::Prod;

    friend bool operator==(const ServiceEnvState&, const ServiceEnvState&) = default;
};

struct ServiceEnvError {
    enum class Kind : std::uint8_t {
        NotInitialized,  // no state installed; shown "service env is not initialized"
        Invalid,         // a refused value or a second, different installation
        Io,              // `service-env.json` could not be read or parsed
    };

    Kind kind = Kind::NotInitialized;
    std::string message;  // empty for NotInitialized

    static ServiceEnvError not_initialized() { return {Kind::NotInitialized, {}}; }
    static ServiceEnvError invalid(std::string message) { return {Kind::Invalid, std::move(message)}; }
    static ServiceEnvError io(std::string message) { return {Kind::Io, std::move(message)}; }

    // The display text: the fixed text for NotInitialized, else the message alone.
    std::string to_string() const;

    friend bool operator==(const ServiceEnvError&, const ServiceEnvError&) = default;
};

// <data_dir>/app_state/service-env.json. Touches no file.
std::filesystem::path service_env_file_path(const std::filesystem::path& data_dir);

// Reads the override in `service-env.json` under `data_dir`. Does not take the
// file lock; callers that decide on the result hold it.
// - No file there (its metadata cannot be read): none.
// - Unreadable, or not valid UTF-8: Io "read <path>: <error>".
// - Not a JSON object with exactly one `serviceEnv` string (other members are
//   ignored; the array form `["dev"]` is also accepted; nothing but white space may
//   follow): Io "parse <path>: <reader message> at line L column C".
// - A value that is not "dev" or "prod" after trimming: Invalid "service
//   environment "<value as a quoted literal>" is not dev or prod".
std::expected<std::optional<ServiceEnv>, ServiceEnvError> load_service_env(const std::filesystem::path& data_dir);

// The environments a build can select: a dev build only dev; a prod build dev when
// `servers.dev` is present and not blank, prod when `servers.prod` is, or when
// `single_server` (the trimmed `orvaneServer`, present only when not blank) is.
// Sorted; may be empty.
std::vector<ServiceEnv> selectable_service_envs(ServiceEnv build_env, const OrvaneServers& servers,
                                                const std::optional<std::string>& single_server);

// The state of this run, for the configuration about to be installed. Reads the
// override under the file lock; a missing or bad file counts as no override. A
// prod build runs dev only when the file says dev and both environments are
// selectable; a dev build always runs dev. The server is the trimmed
// `orvaneServers` entry of the chosen environment, else the trimmed
// `orvaneServer`.
ServiceEnvState resolve_service_env_at_start(const AppConfig& config, const std::filesystem::path& data_dir);

// Installs the run's state and the data directory whose `service-env.json` counts
// for the rest of the run, once. A second installation equal in every field (the
// directory compared as a path) succeeds; a different one fails with Invalid
// "service env is already initialized" and leaves the first in place.
std::expected<void, ServiceEnvError> install_service_env(const std::filesystem::path& data_dir,
                                                         ServiceEnvState state);

// The installed state with its data directory, for operations that need an
// installed state (the environment switch); NotInitialized before installation.
struct InstalledServiceEnv {
    std::filesystem::path data_dir;
    ServiceEnvState state;
};
std::expected<InstalledServiceEnv, ServiceEnvError> installed_service_env();

// The installed state or, before installation, the default one derived from the
// context: without a context nothing selectable, no servers, everything prod;
// with one the selectable list of its servers, both server addresses its
// `orvaneServer` as written, every environment its `env`. Takes no lock.
ServiceEnvState current_service_env_state();
// current_env of current_service_env_state(): the environment per-environment
// records are keyed by.
ServiceEnv current_service_env();

// A copy of `state` whose next_launch_env reflects the file under `data_dir`: for
// a prod build the file's environment when it is selectable, prod when not; for a
// dev build, or without a usable file, build_env. Reads the file and takes no
// lock, so a caller holding lock_service_env_file may use it.
ServiceEnvState with_next_launch_env(const std::filesystem::path& data_dir, ServiceEnvState state);

// Under the file lock, with_next_launch_env of the installed state and directory;
// before installation the default state, without reading any file.
ServiceEnvState service_env_snapshot();

// server_url of the current state; none when absent or empty.
std::optional<std::string> service_server_url();
// default_server_url of the current state, else the context's `orvaneServer` as
// written; none when absent or empty.
std::optional<std::string> default_server_url();

// Takes the process-wide lock of `service-env.json`; released with the guard.
// Not re-entrant: do not call service_env_snapshot or resolve_service_env_at_start
// while holding it.
std::unique_lock<std::mutex> lock_service_env_file();

}  // namespace orvane::app_context
