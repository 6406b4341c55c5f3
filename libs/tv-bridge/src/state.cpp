#include "ostrel/tv/bridge/state.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "orvane/base/atomic_file.h"
#include "orvane/base/limits.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/base/owner_registration.h"
#include "ostrel/tv/bridge/errors.h"
#include "ostrel/tv/bridge/install.h"
#include "ostrel/tv/bridge/tv_bridge.h"
#include "vesk/value.h"

namespace ostrel::tv::bridge {
namespace {

namespace fs = std::filesystem;
using adb::AdbError;
using adb::AdbErrorKind;

AdbError key_error(std::string message) { return AdbError(AdbErrorKind::Key, std::move(message)); }


// A key file is small; anything larger is not one.
constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;

// Writes the public line beside the key file (same name, extension "pub").
// With `keep_matching`, a file that already starts with the key's own line is
// left as it is (its comment may have been edited).
adb::AdbResult<void> save_public_key(const fs::path& file, const adb::RsaKey& key, bool keep_matching) {
    auto line = adb::public_key_line(key, "");
    if (!line) return std::unexpected(line.error());
    fs::path pub = file;
    pub.replace_extension("pub");
    if (keep_matching) {
        auto present = orvane::base::read_file_bytes(pub, kMaxKeyFileBytes);
        if (present && present->starts_with(*line)) return {};
    }
    *line += adb::kPublicKeyComment;
    *line += '\n';
    if (auto saved = orvane::base::write_file_atomic(pub, *line, {.owner_only = true}); !saved)
        return std::unexpected(
            key_error(fmt::format("cannot save public key next to {}: {}", file.string(), saved.error().message())));
    return {};
}

// Five groups of 8, 4, 4, 4 and 12 hexadecimal digits joined by hyphens.
bool uuid_form(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen != (text[i] == '-')) return false;
        if (!hyphen && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> pin_key_setting() {
    const char* value = std::getenv(std::string(kPinKeyVariable).c_str());
    if (!value || !*value) return std::nullopt;
    // The value itself is never logged.
    if (!uuid_form(value)) {
        orvane::log::warn("ostrel_tv_bridge", "{} is not 36 characters in UUID form; the built-in PIN key is used",
                          kPinKeyVariable);
        return std::nullopt;
    }
    return std::string(value);
}

adb::AdbResult<adb::RsaKey> load_or_create_adb_key(const fs::path& path) {
    std::error_code ec;
    const fs::path file = fs::is_directory(path, ec) ? path / "adbkey" : path;
    const std::string shown = file.string();
    auto text = orvane::base::read_file_bytes(file, kMaxKeyFileBytes);
    if (text) {
        if (!orvane::base::is_valid_utf8(*text))
            return std::unexpected(key_error(fmt::format("cannot read {}: stream did not contain valid UTF-8", shown)));
        auto key = adb::RsaKey::from_pem(*text);
        if (!key) return std::unexpected(key_error(fmt::format("{} is not a usable key: {}", shown, key.error().message)));
        // A start that ended between the two files left the private half alone.
        // The key stays usable where the folder cannot be written.
        if (auto completed = save_public_key(file, *key, true); !completed)
            orvane::log::warn("ostrel::tv::bridge", "{}", completed.error().message);
        return key;
    }
    if (text.error() != std::errc::no_such_file_or_directory)
        return std::unexpected(key_error(fmt::format("cannot read {}: {}", shown, text.error().message())));

    auto key = adb::RsaKey::generate();
    if (!key) return std::unexpected(key.error());
    auto pem = key->to_pkcs8_pem();
    if (!pem) return std::unexpected(pem.error());
    // Owner-only: the key opens a shell on every TV that accepted it.
    const orvane::base::AtomicWriteOptions owner_only{.owner_only = true};
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(key_error(fmt::format("cannot save key to {}: {}", shown, ec.message())));
    if (auto saved = orvane::base::write_file_atomic(file, *pem, owner_only); !saved)
        return std::unexpected(key_error(fmt::format("cannot save key to {}: {}", shown, saved.error().message())));

    if (auto saved = save_public_key(file, *key, false); !saved) return std::unexpected(saved.error());
    return key;
}

namespace {

constinit orvane::base::OwnerRegistration<TvBridge> g_registration;

std::expected<std::shared_ptr<const adb::RsaKey>, vesk::Error> load_adb_key() {
    auto path = tv_state_file("adbkey");
    if (!path) return std::unexpected(std::move(path.error()));
    auto key = load_or_create_adb_key(*path);
    if (!key) return std::unexpected(adb_error_to_api(std::move(key.error())));
    return std::make_shared<const adb::RsaKey>(std::move(*key));
}

std::expected<std::shared_ptr<Client>, vesk::Error> make_airkan_client(std::size_t probe_limit) {
    auto path = tv_state_file("airkan.json");
    if (!path) return std::unexpected(std::move(path.error()));
    auto config = bridge_client_config(std::make_shared<FilePairingStore>(*path));
    config.probe_limit = probe_limit;
    auto client = Client::create(std::move(config));
    if (!client) return std::unexpected(tv_error_to_api(std::move(client.error())));
    return std::move(*client);
}

}  // namespace

TvBridge::TvBridge() : registered_(g_registration, *this) {}

TvBridge::~TvBridge() = default;

std::expected<std::shared_ptr<const adb::RsaKey>, vesk::Error> TvBridge::adb_key() {
    std::lock_guard lock(key_mutex_);
    if (key_) return key_;
    auto key = load_adb_key();
    if (key) key_ = *key;
    return key;
}

std::expected<std::shared_ptr<Client>, vesk::Error> TvBridge::airkan_client() {
    std::lock_guard lock(client_mutex_);
    if (client_) return client_;
    auto client = make_airkan_client(probe_limit());
    if (client) client_ = *client;
    return client;
}

std::size_t TvBridge::probe_limit() const {
    std::lock_guard lock(settings_mutex_);
    return probe_limit_;
}

void TvBridge::set_probe_limit(std::size_t limit) {
    std::lock_guard lock(settings_mutex_);
    probe_limit_ = limit == 0 ? 1 : limit;
}

void TvBridge::install_services(std::shared_ptr<const TvBridgeServices> services) {
    std::lock_guard lock(settings_mutex_);
    services_.swap(services);
}

std::shared_ptr<const TvBridgeServices> TvBridge::services() const {
    std::lock_guard lock(settings_mutex_);
    return services_;
}

// Without a registered bridge each call makes its own.
std::expected<std::shared_ptr<const adb::RsaKey>, vesk::Error> adb_key() {
    if (auto bridge = g_registration.lease()) return bridge->adb_key();
    return load_adb_key();
}

void adb_key_on_pool(std::move_only_function<void(std::expected<std::shared_ptr<const adb::RsaKey>, vesk::Error>)> done) {
    orvane::messaging::post_blocking([done = std::move(done)]() mutable { done(adb_key()); });
}

ClientConfig bridge_client_config(std::shared_ptr<PairingStore> store) {
    ClientConfig config;
    config.store = std::move(store);
    config.connect_timeout = std::chrono::seconds(3);
    config.request_timeout = std::chrono::seconds(5);
    config.upload_timeout = std::chrono::seconds(600);
    config.probe_timeout = std::chrono::milliseconds(1500);
    config.probe_limit = probe_limit();
    config.control_port = 6095;
    config.install_port = 9095;
    config.udt_port = 6093;
    if (auto key = pin_key_setting()) config.keys.derivation_key = std::move(*key);
    return config;
}

std::expected<std::shared_ptr<Client>, vesk::Error> airkan_client() {
    if (auto bridge = g_registration.lease()) return bridge->airkan_client();
    return make_airkan_client(probe_limit());
}

std::size_t probe_limit() {
    auto bridge = g_registration.lease();
    return bridge ? bridge->probe_limit() : kDefaultProbeLimit;
}

void set_probe_limit(std::size_t limit) {
    if (auto bridge = g_registration.lease()) bridge->set_probe_limit(limit);
}

std::shared_ptr<adb::Device> adb_device_handle(std::string_view host, std::uint16_t port, const adb::RsaKey& key) {
    if (auto bridge = g_registration.lease()) return bridge->devices().device(host, port, key);
    return std::make_shared<adb::Device>(std::string(host), port, key);
}

std::vector<std::shared_ptr<adb::Device>> live_adb_devices() {
    if (auto bridge = g_registration.lease()) return bridge->devices().live_devices();
    return {};
}

void install_tv_bridge_services(std::shared_ptr<const TvBridgeServices> services) {
    if (auto bridge = g_registration.lease()) bridge->install_services(std::move(services));
}

std::shared_ptr<const TvBridgeServices> tv_bridge_services() {
    auto bridge = g_registration.lease();
    return bridge ? bridge->services() : nullptr;
}

}  // namespace ostrel::tv::bridge
