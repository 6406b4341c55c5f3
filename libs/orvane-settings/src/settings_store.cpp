#include "orvane/settings/settings.h"
#include "orvane/settings/settings_store.h"

#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "orvane/app_context/utilities.h"
#include "orvane/base/atomic_file.h"
#include "orvane/base/limits.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "settings_format.h"

namespace orvane::settings {
namespace {

constexpr std::string_view kLogTarget = "orvane_settings";

// The last record read from or written to each data directory in this run.
// Keyed by the directory's path bytes exactly as given, so two directories
// never share an entry.
class SettingsCache {
public:
    std::optional<Settings> get(const std::string& key) const {
        std::shared_lock lock(mutex_);
        auto it = entries_.find(key);
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }

    // Keeps an entry that is already there (a save that finished while the
    // caller was reading the file is newer than what it read) and returns the
    // entry in force.
    Settings put_if_absent(const std::string& key, Settings value) {
        std::unique_lock lock(mutex_);
        return entries_.try_emplace(key, std::move(value)).first->second;
    }

    void put(const std::string& key, Settings value) {
        std::unique_lock lock(mutex_);
        entries_.insert_or_assign(key, std::move(value));
    }

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, Settings> entries_;
};

}  // namespace

struct detail::SettingsState {
    SettingsCache cache;
    std::mutex write_lock;
};

namespace {

constinit base::OwnerRegistration<detail::SettingsState> g_registered;

using StateRef = base::StateRef<detail::SettingsState>;
StateRef state_ref() { return StateRef(g_registered); }

std::string cache_key(const std::filesystem::path& data_dir) { return data_dir.native(); }

}  // namespace

std::string SettingsError::to_string() const {
    switch (kind) {
        case Kind::Io: return "I/O error: " + io.message();
        case Kind::Json: return "JSON error: " + message;
    }
    return {};
}

std::filesystem::path settings_file_path(const std::filesystem::path& data_dir) {
    return app_context::app_state_file_path(data_dir, kSettingsFileName);
}

SettingsStore::SettingsStore() : state_(g_registered) {}

SettingsStore::~SettingsStore() = default;

// Unleased: the registered store outlives every writer of the host.
std::mutex& settings_store_init() { return state_ref()->write_lock; }

SettingsResult<Settings> load_settings(const std::filesystem::path& data_dir) {
    const std::string key = cache_key(data_dir);
    const auto state = state_ref();
    if (auto cached = state->cache.get(key)) return *std::move(cached);

    const auto path = settings_file_path(data_dir);
    Settings settings;
    auto bytes = base::read_file_bytes(path, base::kMaxStateFileBytes);
    if (bytes) {
        auto parsed = parse_settings(*bytes);
        if (parsed) {
            settings = std::move(*parsed);
        } else {
            log::error(kLogTarget, "corrupt {}: {}; using defaults", path.string(), parsed.error().to_string());
            // Out of the way so the next save starts clean; if the move fails
            // the defaults still stand for this run.
            (void)base::set_aside(path, kCorruptSuffix);
        }
    } else if (bytes.error() != std::errc::no_such_file_or_directory) {
        return std::unexpected(SettingsError::from_io(bytes.error()));
    }
    return state->cache.put_if_absent(key, std::move(settings));
}

SettingsResult<void> save_settings(const std::filesystem::path& data_dir, const Settings& settings) {
    const auto path = settings_file_path(data_dir);

    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(SettingsError::from_io(ec));

    auto bytes = serialize_settings(settings);
    if (!bytes) return std::unexpected(SettingsError::from_json(std::move(bytes.error())));

    // A file that appeared since the load is not overwritten; a failed write
    // leaves its temporary file.
    constexpr base::AtomicWriteOptions kWrite{.keep_newcomer = true, .keep_temp_on_failure = true};
    if (auto st = base::write_file_atomic(path, *bytes, kWrite); !st)
        return std::unexpected(SettingsError::from_io(st.error()));

    state_ref()->cache.put(cache_key(data_dir), settings);
    return {};
}

SettingsResult<void> save_display_language_setting(const std::filesystem::path& data_dir,
                                                   std::optional<std::string> language) {
    std::scoped_lock lock(settings_store_init());
    auto settings = load_settings(data_dir);
    if (!settings) return std::unexpected(settings.error());
    settings->display_language = std::move(language);
    return save_settings(data_dir, *settings);
}

SettingsResult<std::optional<std::filesystem::path>> load_download_dir_setting(const std::filesystem::path& data_dir) {
    auto settings = load_settings(data_dir);
    if (!settings) return std::unexpected(settings.error());
    const auto& dir = settings->download_dir;
    if (!dir || base::is_blank(*dir)) return std::optional<std::filesystem::path>{};
    return std::optional<std::filesystem::path>(std::filesystem::path(*dir));
}

}  // namespace orvane::settings
