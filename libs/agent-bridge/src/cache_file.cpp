#include "ostrel/agent/cache_file.h"

#include <array>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log_targets.h"
#include "orvane/base/atomic_file.h"
#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"
#include "orvane/base/limits.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"

namespace ostrel::agent {
namespace {

namespace json = orvane::json;
using json::Reader;
using json::Status;

constexpr std::array<std::string_view, 3> kSourceWords = {"path", "app", "managed"};
constexpr std::array<std::string_view, 3> kLauncherWords = {"native", "node", "cmd"};

json::Result<std::filesystem::path> read_path(Reader& r) {
    auto text = r.read_string();
    if (!text) return std::unexpected(text.error());
    return std::filesystem::path(std::move(*text));
}

json::Result<std::vector<std::filesystem::path>> read_path_list(Reader& r) {
    std::vector<std::filesystem::path> out;
    auto status = json::read_list_into(r, out, [&] { return read_path(r); });
    if (!status) return std::unexpected(status.error());
    return out;
}

// [name, value]: exactly two strings.
json::Result<EnvPair> read_env_pair(Reader& r) {
    constexpr std::string_view kExpected = "a tuple of size 2";
    if (auto begun = r.begin_array(kExpected); !begun) return std::unexpected(begun.error());
    EnvPair pair;
    for (std::string* slot : {&pair.first, &pair.second}) {
        auto more = r.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) {
            return std::unexpected(
                r.error(fmt::format("invalid length {}, expected {}", slot == &pair.first ? 0 : 1, kExpected)));
        }
        if (auto read = json::read_into(*slot, r.read_string()); !read) return std::unexpected(read.error());
    }
    auto more = r.next_element();
    if (!more) return std::unexpected(more.error());
    if (*more) return std::unexpected(r.peek_error("trailing characters"));
    return pair;
}

json::Result<LoginEnv> read_login_env(Reader& r) {
    static constexpr json::Field kFields[] = {{"dirs", true}, {"extraEnv", true}};
    static constexpr json::RecordSpec kSpec{"LoginEnv", kFields};
    LoginEnv env;
    auto status = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        if (i == 0) return json::read_into(env.dirs, read_path_list(r));
        return json::read_list_into(r, env.extra_env, [&] { return read_env_pair(r); });
    });
    if (!status) return std::unexpected(status.error());
    return env;
}

json::Result<Launcher> read_launcher(Reader& r) {
    auto tagged = json::read_tagged_object(r, "kind", kLauncherWords, "internally tagged enum Launcher");
    if (!tagged) return std::unexpected(tagged.error());
    auto held_path = [](Reader& tree, std::filesystem::path& out) { return json::read_into(out, read_path(tree)); };
    Launcher launcher;
    Status status;
    switch (tagged->tag) {
        case 0: {
            static constexpr json::Field kFields[] = {{"exe", true}};
            static constexpr json::RecordSpec kSpec{"Native", kFields};
            NativeLauncher native;
            status = json::read_held_record(tagged->members, kSpec,
                                            [&](std::size_t, Reader& tree) { return held_path(tree, native.exe); });
            launcher = std::move(native);
            break;
        }
        case 1: {
            static constexpr json::Field kFields[] = {{"node", true}, {"script", true}};
            static constexpr json::RecordSpec kSpec{"Node", kFields};
            NodeLauncher node;
            status = json::read_held_record(tagged->members, kSpec, [&](std::size_t i, Reader& tree) {
                return held_path(tree, i == 0 ? node.node : node.script);
            });
            launcher = std::move(node);
            break;
        }
        default: {
            static constexpr json::Field kFields[] = {{"cmd", true}};
            static constexpr json::RecordSpec kSpec{"Cmd", kFields};
            CmdLauncher cmd;
            status = json::read_held_record(tagged->members, kSpec,
                                            [&](std::size_t, Reader& tree) { return held_path(tree, cmd.cmd); });
            launcher = std::move(cmd);
            break;
        }
    }
    if (!status) return std::unexpected(r.fix_position(status.error()));
    return launcher;
}

json::Result<CachedProgram> read_program(Reader& r) {
    static constexpr json::Field kFields[] = {{"exe", true},         {"launcher", true}, {"source", true},
                                              {"pathPrepend", true}, {"mtimeMs"},        {"version"}};
    static constexpr json::RecordSpec kSpec{"CachedProgram", kFields};
    CachedProgram program;
    auto status = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        switch (i) {
            case 0: return json::read_into(program.exe, read_path(r));
            case 1: return json::read_into(program.launcher, read_launcher(r));
            case 2: return json::read_into(program.source, json::read_word<LaunchSource>(r, kSourceWords));
            case 3: return json::read_into(program.path_prepend, read_path_list(r));
            case 4: return json::read_optional(r, program.mtime_ms, [&] { return r.read_unsigned(); });
            default: return json::read_optional(r, program.version, [&] { return r.read_string(); });
        }
    });
    if (!status) return std::unexpected(status.error());
    return program;
}

json::Result<CacheFile> read_cache(Reader& r) {
    static constexpr json::Field kFields[] = {{"schema"}, {"loginEnv"}, {"programs"}};
    static constexpr json::RecordSpec kSpec{"CacheFile", kFields};
    CacheFile file;
    auto status = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        switch (i) {
            case 0: {
                auto schema = r.read_unsigned(UINT32_MAX, "u32");
                if (!schema) return std::unexpected(schema.error());
                file.schema = static_cast<std::uint32_t>(*schema);
                return {};
            }
            case 1: return json::read_optional(r, file.login_env, [&] { return read_login_env(r); });
            default:
                // A repeated program name is allowed: the later entry wins.
                return json::read_map(r, [&](std::string name) -> Status {
                    auto program = read_program(r);
                    if (!program) return std::unexpected(program.error());
                    file.programs.insert_or_assign(std::move(name), std::move(*program));
                    return {};
                });
        }
    });
    if (!status) return std::unexpected(status.error());
    return file;
}

bool valid_text(const std::filesystem::path& path) { return orvane::base::is_valid_utf8(path.native()); }

std::string_view launcher_kind(const Launcher& launcher) { return kLauncherWords[launcher.index()]; }

}  // namespace

std::string_view to_string(LaunchSource source) { return kSourceWords[static_cast<std::size_t>(source)]; }

std::expected<CacheFile, CacheFileError> parse_cache_file(std::string_view text) {
    const auto malformed = [](const json::JsonError& error) {
        return CacheFileError{CacheFileError::Kind::Malformed, error.to_string()};
    };
    auto file = json::parse_document(text, read_cache);
    if (!file) return std::unexpected(malformed(file.error()));
    // Values under unknown keys are only skipped by the record reader; the
    // nesting limit holds for the whole document.
    Reader whole(text);
    if (auto any = whole.read_any(); !any) return std::unexpected(malformed(any.error()));
    return std::move(*file);
}

std::optional<CacheFile> load_cache_file(const std::filesystem::path& path) {
    auto bytes = orvane::base::read_file_bytes(path, orvane::base::kMaxStateFileBytes);
    if (!bytes) return std::nullopt;
    auto file = parse_cache_file(*bytes);
    if (!file) {
        orvane::log::warn(kDetectTarget, fmt::format("agent-cli: ignoring {}: {}", path.string(), to_string(file.error())));
        return std::nullopt;
    }
    if (file->schema != kCacheSchema) return std::nullopt;
    return std::move(*file);
}

std::expected<std::string, CacheFileError> serialise_cache_file(const std::optional<LoginEnv>& login_env,
                                                                const ProgramMap& programs) {
    using Json = nlohmann::ordered_json;
    bool ok = true;
    auto text = [&](const std::filesystem::path& path) {
        if (!valid_text(path)) ok = false;
        return path.native();
    };
    auto text_list = [&](const std::vector<std::filesystem::path>& paths) {
        Json list = Json::array();
        for (const auto& path : paths) list.push_back(text(path));
        return list;
    };

    Json root = Json::object();
    root["schema"] = kCacheSchema;
    if (login_env) {
        Json extra = Json::array();
        for (const auto& [name, value] : login_env->extra_env) {
            // Only these two survive a restart; the rest stays in memory.
            if (name != "CODEX_HOME" && name != "NVM_DIR") continue;
            if (!orvane::base::is_valid_utf8(value)) ok = false;
            extra.push_back(Json::array({name, value}));
        }
        root["loginEnv"] = Json{{"dirs", text_list(login_env->dirs)}, {"extraEnv", std::move(extra)}};
    } else {
        root["loginEnv"] = nullptr;
    }
    Json entries = Json::object();
    for (const auto& [name, program] : programs) {
        if (!orvane::base::is_valid_utf8(name)) ok = false;
        Json launcher = Json::object();
        launcher["kind"] = launcher_kind(program.launcher);
        if (const auto* native = std::get_if<NativeLauncher>(&program.launcher)) {
            launcher["exe"] = text(native->exe);
        } else if (const auto* node = std::get_if<NodeLauncher>(&program.launcher)) {
            launcher["node"] = text(node->node);
            launcher["script"] = text(node->script);
        } else {
            launcher["cmd"] = text(std::get<CmdLauncher>(program.launcher).cmd);
        }
        Json entry = Json::object();
        entry["exe"] = text(program.exe);
        entry["launcher"] = std::move(launcher);
        entry["source"] = to_string(program.source);
        entry["pathPrepend"] = text_list(program.path_prepend);
        entry["mtimeMs"] = program.mtime_ms ? Json(*program.mtime_ms) : Json(nullptr);
        if (program.version && !orvane::base::is_valid_utf8(*program.version)) ok = false;
        entry["version"] = program.version ? Json(*program.version) : Json(nullptr);
        if (!ok) break;
        entries[name] = std::move(entry);
    }
    if (!ok) return std::unexpected(CacheFileError{CacheFileError::Kind::NotUtf8, "path contains invalid UTF-8 characters"});
    root["programs"] = std::move(entries);
    return root.dump(2);
}

void save_cache_file(const std::filesystem::path& path, const std::optional<LoginEnv>& login_env,
                     const ProgramMap& programs) {
    auto warn = [&](const std::string& error) {
        orvane::log::warn(kDetectTarget, fmt::format("agent-cli: cannot write {}: {}", path.string(), error));
    };
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return warn(ec.message());
    }
    auto text = serialise_cache_file(login_env, programs);
    if (!text) return warn(to_string(text.error()));
    if (auto written = orvane::base::write_file_atomic(path, *text, {.keep_temp_on_failure = true}); !written)
        warn(written.error().message());
}

}  // namespace ostrel::agent
