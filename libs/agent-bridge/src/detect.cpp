#include "ostrel/agent/detect.h"

#include <algorithm>
#include <chrono>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge_state.h"
#include "log_targets.h"
#include "orvane/app_context/state_dir.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/messaging/async_receive.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/messaging/channel.h"
#include "orvane/ovapp/appservice/page_bridge_state.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "ostrel/agent/locate.h"

namespace ostrel::agent {
namespace fs = std::filesystem;

struct ProgramDetector::State {
    orvane::ovapp::bridge::AsyncMutex lock;
    CacheFile cache;
    bool loaded = false;
    bool login_env_fresh = false;
};

namespace {

std::string path_text(const fs::path& path) { return orvane::base::lossy_utf8(path.native()); }

// The login environment of this build: empty, computed at once.
asio::awaitable<LoginEnv> compute_login_env() { co_return LoginEnv{}; }

CachedProgram cached_from(const LocatedProgram& located, std::optional<std::string> version) {
    return CachedProgram{located.exe,         located.launcher, located.source, located.path_prepend,
                         modification_time_ms(located.exe), std::move(version)};
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Whether a cached entry can be used as it is.
bool usable(const CachedProgram& entry, std::span<const fs::path> dirs, std::string_view name) {
    if (std::holds_alternative<CmdLauncher>(entry.launcher)) return false;  // not startable here
    if (entry.source != LaunchSource::Path && find_on_path(dirs, name)) return false;
    if (!entry.mtime_ms || modification_time_ms(entry.exe) != entry.mtime_ms || !is_file(entry.exe)) return false;
    if (const auto* node = std::get_if<NodeLauncher>(&entry.launcher))
        return is_file(node->node) && is_file(node->script);
    return true;
}

void log_scan_time(std::chrono::steady_clock::time_point started) {
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
    orvane::log::info(kJsTarget, fmt::format("agent-cli: CLI scan finished in {:.6f}ms", elapsed.count()));
}

}  // namespace

std::string program_status_json(const std::vector<ProgramStatus>& statuses) {
    using Json = nlohmann::ordered_json;
    Json list = Json::array();
    for (const auto& status : statuses) {
        Json entry = Json::object();
        entry["program"] = status.program;
        entry["found"] = status.found;
        entry["path"] = status.path ? Json(*status.path) : Json(nullptr);
        Json launcher(nullptr);
        if (status.launcher) {
            launcher = Json::object();
            if (const auto* node = std::get_if<NodeLauncher>(&*status.launcher)) {
                launcher["kind"] = "node";
                launcher["node"] = path_text(node->node);
                launcher["script"] = path_text(node->script);
            } else if (const auto* cmd = std::get_if<CmdLauncher>(&*status.launcher)) {
                launcher["kind"] = "cmd";
                launcher["cmd"] = path_text(cmd->cmd);
            } else {
                launcher["kind"] = "native";
            }
        }
        entry["launcher"] = std::move(launcher);
        entry["source"] = status.source ? Json(to_string(*status.source)) : Json(nullptr);
        entry["version"] = status.version ? Json(*status.version) : Json(nullptr);
        entry["searched"] = status.searched;
        list.push_back(std::move(entry));
    }
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ProgramDetector::ProgramDetector() : state_(std::make_unique<State>()) {}

std::shared_ptr<ProgramDetector> ProgramDetector::create() {
    return std::shared_ptr<ProgramDetector>(new ProgramDetector());
}

void ProgramDetector::configure_cache_location(const fs::path& state_dir) {
    std::lock_guard lock(path_mutex_);
    if (!cache_path_) cache_path_ = state_dir / std::string(kCacheFileName);
}

void ProgramDetector::configure_without_cache(std::string_view reason) {
    orvane::log::warn(kJsTarget, fmt::format("agent-cli: no state dir for the detect cache: {}", reason));
}

std::optional<fs::path> ProgramDetector::cache_path() const {
    std::lock_guard lock(path_mutex_);
    return cache_path_;
}

void ProgramDetector::load_cache_once(State& state) {
    const auto path = cache_path();
    if (state.loaded || !path) return;
    state.loaded = true;
    auto file = load_cache_file(*path);
    if (!file) return;
    if (!state.cache.login_env) state.cache.login_env = std::move(file->login_env);
    // What is already in memory is newer than the file.
    for (auto& [name, program] : file->programs) state.cache.programs.try_emplace(name, std::move(program));
}

void ProgramDetector::write_cache(State& state) {
    const auto path = cache_path();
    if (!path) return;
    state.cache.schema = kCacheSchema;
    save_cache_file(*path, state.cache.login_env, state.cache.programs);
}

void ProgramDetector::start_login_env_refresh(State& state) {
    if (!state.cache.login_env || state.login_env_fresh) return;
    if (login_refresh_started_.exchange(true)) return;
    struct Refresh {
        static asio::awaitable<void> run(std::shared_ptr<ProgramDetector> self) {
            LoginEnv computed = co_await compute_login_env();
            auto guard = co_await self->state_->lock.lock();
            if (!guard) co_return;
            State& locked = *self->state_;
            // A scan that finished first has the newer environment.
            if (locked.login_env_fresh) co_return;
            locked.cache.login_env = std::move(computed);
            locked.login_env_fresh = true;
            self->write_cache(locked);
        }
    };
    // A named task: g++ 12 mishandles coroutine temporaries inside co_spawn.
    auto task = Refresh::run(shared_from_this());
    asio::co_spawn(orvane::ovapp::shared_runtime(), std::move(task), asio::detached);
}

namespace {

// Checks the cached entry and locates the program anew when needed; none
// when it is not found.
struct LocateWithCache {
    static asio::awaitable<std::optional<CachedProgram>> run(const KnownProgram& program, const SearchPath& search,
                                                             CacheFile& cache, bool& login_env_fresh, bool& dirty,
                                                             bool allow_login_env_retry) {
        const std::string name(program.name);
        std::optional<CachedProgram> old;
        if (auto it = cache.programs.find(name); it != cache.programs.end()) old = it->second;
        auto dirs = search_dirs(search, cache.login_env);
        if (old) {
            if (usable(*old, dirs, program.name)) co_return old;
            cache.programs.erase(name);
            dirty = true;
        }
        auto located = locate_program(program, dirs, search);
        if (!located && allow_login_env_retry && !cache.login_env) {
            cache.login_env = co_await compute_login_env();
            login_env_fresh = true;
            dirty = true;
            dirs = search_dirs(search, cache.login_env);
            located = locate_program(program, dirs, search);
        }
        if (!located) co_return std::nullopt;
        CachedProgram entry = cached_from(*located, std::nullopt);
        if (old && old->exe.compare(entry.exe) == 0) entry.version = old->version;
        cache.programs.insert_or_assign(name, entry);
        dirty = true;
        co_return entry;
    }
};

}  // namespace

asio::awaitable<void> ProgramDetector::scan_all_programs(State& state) {
    state.cache.login_env = co_await compute_login_env();
    state.login_env_fresh = true;
    const SearchPath search = compute_search_path();
    const auto dirs = search_dirs(search, state.cache.login_env);

    struct Probe {
        const KnownProgram* program;
        LocatedProgram located;
        orvane::messaging::OneshotReceiver<std::optional<std::string>> version;
    };
    std::vector<Probe> probes;
    for (const auto& program : known_programs()) {
        auto located = locate_program(program, dirs, search);
        if (!located) {
            state.cache.programs.erase(std::string(program.name));
            continue;
        }
        auto plan = build_launch_plan(located->exe, located->launcher, located->path_prepend, dirs,
                                      state.cache.login_env);
        // Every probe starts before the first is awaited: they run side by side.
        auto [sender, receiver] = orvane::messaging::oneshot<std::optional<std::string>>();
        orvane::messaging::post_blocking(
            [plan = std::move(plan), row = &program, sender = std::move(sender)]() mutable {
                (void)sender.send(probe_version_blocking(plan, *row));
            });
        probes.push_back(Probe{&program, std::move(*located), std::move(receiver)});
    }
    for (auto& probe : probes) {
        auto version = co_await orvane::messaging::async_receive(probe.version, asio::use_awaitable);
        // A probe that never ran leaves the entry as it was.
        if (!version) continue;
        state.cache.programs.insert_or_assign(std::string(probe.program->name),
                                              cached_from(probe.located, std::move(*version)));
    }
    write_cache(state);
}

asio::awaitable<std::vector<ProgramStatus>> ProgramDetector::detect_programs(
    std::optional<std::vector<std::string>> names, bool refresh) {
    std::vector<const KnownProgram*> selection;
    if (!names) {
        for (const auto& program : known_programs()) selection.push_back(&program);
    } else {
        for (const auto& name : *names) {
            const auto* program = find_known_program(name);
            if (program && std::find(selection.begin(), selection.end(), program) == selection.end())
                selection.push_back(program);
        }
    }
    auto guard = co_await state_->lock.lock();
    if (!guard) co_return std::vector<ProgramStatus>{};  // the caller went away
    State& state = *state_;
    load_cache_once(state);
    if (refresh) {
        const auto started = std::chrono::steady_clock::now();
        co_await scan_all_programs(state);
        log_scan_time(started);
    } else {
        start_login_env_refresh(state);
    }
    const SearchPath search = compute_search_path();
    bool dirty = false;
    std::vector<ProgramStatus> reports;
    for (const auto* program : selection) {
        auto entry = co_await LocateWithCache::run(*program, search, state.cache, state.login_env_fresh, dirty, true);
        const auto dirs = search_dirs(search, state.cache.login_env);
        ProgramStatus status;
        status.program = program->name;
        for (const auto& dir : dirs) status.searched.push_back(path_text(dir));
        if (entry) {
            status.found = true;
            status.path = path_text(entry->exe);
            status.launcher = entry->launcher;
            status.source = entry->source;
            status.version = entry->version;
        } else if (auto shim = find_on_path(dirs, program->name)) {
            status.path = path_text(*shim);
        }
        reports.push_back(std::move(status));
    }
    if (dirty) write_cache(state);
    co_return reports;
}

asio::awaitable<void> ProgramDetector::startup_scan() {
    const auto started = std::chrono::steady_clock::now();
    auto guard = co_await state_->lock.lock();
    if (!guard) co_return;
    load_cache_once(*state_);
    co_await scan_all_programs(*state_);
    guard->unlock();
    log_scan_time(started);
}

asio::awaitable<std::expected<LaunchPlan, AgentError>> ProgramDetector::resolve_for_spawn(
    std::string program, std::optional<std::string> program_path) {
    auto guard = co_await state_->lock.lock();
    if (!guard) co_return std::unexpected(AgentError::with_message(AgentErrorKind::SpawnFailed, "spawn cancelled"));
    State& state = *state_;
    load_cache_once(state);
    start_login_env_refresh(state);
    const SearchPath search = compute_search_path();
    const auto dirs = search_dirs(search, state.cache.login_env);
    const std::string explicit_path = program_path ? std::string(orvane::base::trim_white_space(*program_path)) : std::string();
    std::expected<LocatedProgram, AgentError> located = std::unexpected(AgentError{});
    if (!explicit_path.empty()) {
        located = launcher_for_file(explicit_path, dirs);
    } else {
        const KnownProgram* row = find_known_program(program);
        if (!row) co_return std::unexpected(AgentError::with_message(AgentErrorKind::CliNotFound, program));
        bool dirty = false;
        auto entry = co_await LocateWithCache::run(*row, search, state.cache, state.login_env_fresh, dirty, false);
        if (dirty) write_cache(state);
        if (entry)
            located = LocatedProgram{entry->exe, entry->launcher, entry->path_prepend, entry->source};
        else
            located = locate_program(*row, dirs, search);
    }
    if (!located) co_return std::unexpected(located.error());
    co_return build_launch_plan(located->exe, located->launcher, located->path_prepend, dirs, state.cache.login_env);
}

std::shared_ptr<ProgramDetector> program_detector() {
    if (auto bridge = registered_bridge()) return bridge->detector();
    // Without a bridge (its end under way) a call still gets an answer, from
    // a detector of its own without a cache.
    return ProgramDetector::create();
}

void configure_detect_cache_location() {
    auto dir = orvane::app_context::app_state_dir();
    if (dir) program_detector()->configure_cache_location(*dir);
    else program_detector()->configure_without_cache(to_string(dir.error()));
}

asio::awaitable<void> startup_program_scan() {
    configure_detect_cache_location();
    auto detector = program_detector();
    co_await detector->startup_scan();
}

}  // namespace ostrel::agent
