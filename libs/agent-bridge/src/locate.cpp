#include "ostrel/agent/locate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

#include <fmt/format.h>

#include "child_run.h"
#include "orvane/base/atomic_file.h"
#include "orvane/base/text.h"
#include "orvane/messaging/blocking_pool.h"

extern char** environ;

namespace ostrel::agent {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 1> kVersionArgs = {"--version"};
constexpr std::array<std::string_view, 1> kCodexManaged = {".codex/packages/app-server-daemon/releases"};
constexpr std::array<KnownProgram, 2> kKnownPrograms = {{
    {"codex", kVersionArgs, kCodexManaged},
    {"kimi", kVersionArgs, {}},
}};

// What a shebang line is read from.
constexpr std::size_t kShebangBytes = 256;

bool regular_file_at(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool directory_at(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool is_executable_file(const fs::path& path) { return regular_file_at(path) && ::access(path.c_str(), X_OK) == 0; }

std::string dedup_key(const fs::path& path) {
    std::string key = path.native();
    while (!key.empty() && key.back() == '/') key.pop_back();
    return key;
}

std::vector<fs::path> existing_dirs(std::vector<fs::path> dirs) {
    auto unique = dedup_dirs(std::move(dirs));
    std::erase_if(unique, [](const fs::path& dir) { return !directory_at(dir); });
    return unique;
}

std::optional<std::string> non_empty(const ostrel::pal::EnvLookup& env, const char* name) {
    auto value = env(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// Whether the first line of the file is a `#!` that runs node.
bool is_node_script(const fs::path& path) {
    const auto head = orvane::base::read_file_head(path, kShebangBytes).value_or(std::string());
    if (!head.starts_with("#!")) return false;
    std::string line = orvane::base::lossy_utf8(std::string_view(head).substr(2, head.find('\n') - 2));
    std::size_t at = 0;
    while (at < line.size()) {
        const auto start = line.find_first_not_of(" \t\r\f\v", at);
        if (start == std::string::npos) break;
        const auto end = std::min(line.find_first_of(" \t\r\f\v", start), line.size());
        const std::string_view word(line.data() + start, end - start);
        if (word == "node" || word.ends_with("/node")) return true;
        at = end;
    }
    return false;
}

// Managed installs: "<version>[-<target>]/bin/<name>" with the greatest
// version; a target must be for this machine.
std::optional<fs::path> managed_candidate(const fs::path& root, std::string_view name) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return std::nullopt;
    std::optional<std::vector<std::uint64_t>> best_version;
    std::optional<fs::path> best;
    for (const auto& entry : it) {
        const std::string file_name = orvane::base::lossy_utf8(entry.path().filename().native());
        std::string_view rest(file_name);
        while (rest.starts_with('v')) rest.remove_prefix(1);
        rest = rest.substr(0, rest.find_first_of("-+"));
        std::vector<std::uint64_t> version;
        bool valid = true;
        for (std::size_t start = 0; valid;) {
            const auto dot = rest.find('.', start);
            const std::string_view digits = rest.substr(start, dot == std::string_view::npos ? dot : dot - start);
            std::uint64_t number = 0;
            valid = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
            for (char c : digits) {
                if (!valid) break;
                const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
                if (number > (UINT64_MAX - digit) / 10) valid = false;
                number = number * 10 + digit;
            }
            version.push_back(number);
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
        if (!valid) continue;
        if (const auto dash = file_name.find('-');
            dash != std::string::npos && file_name.substr(dash + 1).find("x86_64") == std::string::npos)
            continue;
        fs::path candidate = entry.path() / "bin" / std::string(name);
        if (!regular_file_at(candidate)) continue;
        // Lexicographic comparison: a version that extends an equal prefix is greater.
        if (!best_version || std::lexicographical_compare(best_version->begin(), best_version->end(), version.begin(),
                                                          version.end())) {
            best_version = std::move(version);
            best = std::move(candidate);
        }
    }
    return best;
}

void set_env(std::vector<std::string>& env, std::string_view name, std::string_view value) {
    const std::string entry = fmt::format("{}={}", name, value);
    for (auto& existing : env) {
        if (existing.size() > name.size() && existing.starts_with(name) && existing[name.size()] == '=') {
            existing = entry;
            return;
        }
    }
    env.push_back(entry);
}

}  // namespace

std::span<const KnownProgram> known_programs() { return kKnownPrograms; }

const KnownProgram* find_known_program(std::string_view name) {
    for (const auto& program : kKnownPrograms)
        if (program.name == name) return &program;
    return nullptr;
}

std::string to_string(const UnknownProgram& error) {
    std::string names;
    for (const auto& program : kKnownPrograms) names += (names.empty() ? "" : ", ") + std::string(program.name);
    return fmt::format("unknown program `{}`, expected one of {}", error.name, names);
}

std::expected<const KnownProgram*, UnknownProgram> parse_known_program_name(std::string_view name) {
    if (const auto* program = find_known_program(name)) return program;
    return std::unexpected(UnknownProgram{std::string(name)});
}

std::optional<fs::path> home_directory(const ostrel::pal::EnvLookup& env) {
    if (auto profile = non_empty(env, "USERPROFILE")) return fs::path(*profile);
    if (auto home = non_empty(env, "HOME")) return fs::path(*home);
    return std::nullopt;
}

std::vector<fs::path> dedup_dirs(std::vector<fs::path> dirs) {
    std::set<std::string, std::less<>> seen;
    std::vector<fs::path> out;
    for (auto& dir : dirs) {
        if (dir.empty()) continue;
        if (seen.insert(dedup_key(dir)).second) out.push_back(std::move(dir));
    }
    return out;
}

SearchPath compute_search_path(const ostrel::pal::EnvLookup& env) {
    SearchPath search;
    std::vector<fs::path> path_entries;
    if (auto path = env("PATH")) {
        for (std::size_t start = 0;;) {
            const auto colon = path->find(':', start);
            path_entries.emplace_back(path->substr(start, colon == std::string::npos ? colon : colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    search.path_dirs = existing_dirs(std::move(path_entries));
    search.home = home_directory(env);

    std::vector<fs::path> packages;
    if (search.home) {
        for (const char* relative : {".local/bin", ".bun/bin", ".kimi-code/bin", ".volta/bin"})
            packages.push_back(*search.home / relative);
    }
    for (const char* variable : {"PNPM_HOME", "NVM_BIN"})
        if (auto dir = non_empty(env, variable)) packages.emplace_back(*dir);
    if (search.home) packages.push_back(*search.home / ".npm-global/bin");
    search.package_dirs = existing_dirs(std::move(packages));
    return search;
}

std::vector<fs::path> search_dirs(const SearchPath& search, const std::optional<LoginEnv>& login_env) {
    std::vector<fs::path> dirs = search.path_dirs;
    if (login_env) dirs.insert(dirs.end(), login_env->dirs.begin(), login_env->dirs.end());
    dirs.insert(dirs.end(), search.package_dirs.begin(), search.package_dirs.end());
    return dedup_dirs(std::move(dirs));
}

std::optional<fs::path> find_on_path(std::span<const fs::path> dirs, std::string_view name) {
    for (const auto& dir : dirs) {
        fs::path candidate = dir / std::string(name);
        if (regular_file_at(candidate)) return candidate;
    }
    return std::nullopt;
}

std::expected<LocatedProgram, AgentError> launcher_for_file(const fs::path& path, std::span<const fs::path> dirs) {
    if (!path.is_absolute() || !is_executable_file(path)) {
        return std::unexpected(
            AgentError::with_message(AgentErrorKind::CliNotFound, fmt::format("{} is not an executable file", path.string())));
    }
    LocatedProgram located{path, NativeLauncher{path}, {}, LaunchSource::Path};
    if (path.has_parent_path()) located.path_prepend.push_back(path.parent_path());
    if (!is_node_script(path)) return located;

    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    const fs::path script = ec ? path : canonical;
    std::vector<fs::path> tried{path.parent_path()};
    if (!ec) tried.push_back(canonical.parent_path());
    tried.insert(tried.end(), dirs.begin(), dirs.end());
    for (const auto& dir : tried) {
        fs::path node = dir / "node";
        if (!is_executable_file(node)) continue;
        located.path_prepend.push_back(dir);
        located.launcher = NodeLauncher{std::move(node), script};
        return located;
    }
    return std::unexpected(AgentError::with_message(
        AgentErrorKind::NodeNotFound, fmt::format("{} is a Node.js script but node was not found", path.string())));
}

std::expected<LocatedProgram, AgentError> locate_program(const KnownProgram& program, std::span<const fs::path> dirs,
                                                         const SearchPath& search) {
    std::optional<AgentError> first_error;
    if (auto found = find_on_path(dirs, program.name)) {
        auto located = launcher_for_file(*found, dirs);
        if (located) return located;
        first_error = std::move(located.error());
    } else {
        first_error = AgentError::with_message(
            AgentErrorKind::CliNotFound,
            fmt::format("{} was not found in {} searched directories", program.name, dirs.size()));
    }
    if (search.home) {
        for (const auto& relative : program.managed_dirs) {
            auto candidate = managed_candidate(*search.home / std::string(relative), program.name);
            if (!candidate) continue;
            if (auto located = launcher_for_file(*candidate, dirs)) {
                located->source = LaunchSource::Managed;
                return located;
            }
        }
    }
    return std::unexpected(std::move(*first_error));
}

LaunchPlan build_launch_plan(const fs::path& exe, const Launcher& launcher, std::span<const fs::path> path_prepend,
                             std::span<const fs::path> dirs, const std::optional<LoginEnv>& login_env) {
    std::vector<fs::path> entries(path_prepend.begin(), path_prepend.end());
    entries.insert(entries.end(), dirs.begin(), dirs.end());
    entries = dedup_dirs(std::move(entries));
    // An entry holding the separator cannot be written into PATH.
    std::erase_if(entries, [](const fs::path& dir) { return dir.native().find(':') != std::string::npos; });
    std::string path_value;
    for (const auto& entry : entries) path_value += (path_value.empty() ? "" : ":") + entry.native();
    LaunchPlan plan{exe, launcher, std::move(path_value), {}};
    if (login_env) plan.extra_env = login_env->extra_env;
    return plan;
}

ProcessCommand build_command(const LaunchPlan& plan, std::span<const std::string> args) {
    ProcessCommand command;
    if (const auto* node = std::get_if<NodeLauncher>(&plan.launcher)) {
        command.program = node->node;
        command.args.push_back(node->script.native());
    } else if (const auto* cmd = std::get_if<CmdLauncher>(&plan.launcher)) {
        command.program = cmd->cmd;
    } else {
        command.program = plan.exe;
    }
    command.args.insert(command.args.end(), args.begin(), args.end());
    for (char** entry = environ; entry && *entry; ++entry) command.env.emplace_back(*entry);
    set_env(command.env, "PATH", plan.path_value);
    for (const auto& [name, value] : plan.extra_env) set_env(command.env, name, value);
    return command;
}

std::optional<std::string> version_line(std::string_view output) {
    const std::string text = orvane::base::lossy_utf8(output);
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = orvane::base::trim_white_space(line);
        if (!line.empty()) return std::string(line);
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> probe_version_blocking(const LaunchPlan& plan, const KnownProgram& program) {
    const std::vector<std::string> args(program.version_args.begin(), program.version_args.end());
    auto output = run_captured(build_command(plan, args), kProbeLimit);
    if (!output) return std::nullopt;
    return version_line(*output);
}

asio::awaitable<std::optional<std::string>> probe_version(LaunchPlan plan, const KnownProgram& program) {
    // Named: g++ 12 destroys a lambda made inside the co_await expression twice.
    auto job = [plan = std::move(plan), &program] { return probe_version_blocking(plan, program); };
    auto probed = co_await orvane::messaging::on_blocking_pool<std::optional<std::string>>(std::move(job));
    co_return probed ? std::move(*probed) : std::nullopt;
}

std::optional<std::uint64_t> modification_time_ms(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000u +
           static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000u;
}

}  // namespace ostrel::agent
