#include "ostrel/tv/pairing_store.h"

#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include "orvane/base/atomic_file.h"
#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"
#include "orvane/base/limits.h"
#include "orvane/base/text.h"
#include "common.h"

namespace ostrel::tv {
namespace {

namespace fs = std::filesystem;
namespace json = orvane::json;

constexpr std::uint32_t kSerialStep = 10;
constexpr std::size_t kMaxClientIdLength = 128;

// One member of "devices" as the file holds it.
struct FileEntry {
    std::string tv_ip;
    std::string device_id;
    std::optional<std::string> client_pub_b64;
    std::optional<std::string> tv_id;
    std::optional<std::string> tv_pubkey_b64;
    std::uint32_t serial_num = 0;
    std::optional<std::string> tv_device_id;
};

struct FileData {
    std::optional<std::string> client_id;
    std::map<std::string, FileEntry> devices;  // byte order of the address text
};

std::string path_text(const fs::path& path) { return orvane::base::lossy_utf8(path.native()); }

using detail::read_optional_string;

json::Result<FileEntry> read_entry(json::Reader& r) {
    static constexpr json::Field kFields[] = {
        {"tv_ip"}, {"device_id", true}, {"client_pub_b64"}, {"tv_id"}, {"tv_pubkey_b64"}, {"serial_num"}, {"tv_device_id"},
    };
    static constexpr json::RecordSpec kSpec{"FileEntry", kFields};
    FileEntry e;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
        switch (i) {
            case 0: return json::read_into(e.tv_ip, r.read_string());
            case 1: return json::read_into(e.device_id, r.read_string());
            case 2: return read_optional_string(r, e.client_pub_b64);
            case 3: return read_optional_string(r, e.tv_id);
            case 4: return read_optional_string(r, e.tv_pubkey_b64);
            case 5: return json::read_into(e.serial_num, r.read_unsigned(UINT32_MAX, "u32"));
            default: return read_optional_string(r, e.tv_device_id);
        }
    });
    if (!st) return std::unexpected(st.error());
    return e;
}

json::Result<FileData> read_file_data(json::Reader& r) {
    static constexpr json::Field kFields[] = {{"client_id"}, {"devices"}};
    static constexpr json::RecordSpec kSpec{"FileData", kFields};
    FileData d;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
        if (i == 0) return read_optional_string(r, d.client_id);
        d.devices.clear();
        return json::read_map(r, [&](std::string key) -> json::Status {
            auto entry = read_entry(r);
            if (!entry) return std::unexpected(entry.error());
            d.devices[std::move(key)] = std::move(*entry);
            return {};
        });
    });
    if (!st) return std::unexpected(st.error());
    return d;
}

nlohmann::ordered_json optional_json(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

std::expected<std::string, std::string> serialise(const FileData& data) {
    try {
        nlohmann::ordered_json root = nlohmann::ordered_json::object();
        if (data.client_id) root["client_id"] = *data.client_id;
        nlohmann::ordered_json devices = nlohmann::ordered_json::object();
        for (const auto& [key, e] : data.devices) {
            nlohmann::ordered_json entry = nlohmann::ordered_json::object();
            entry["tv_ip"] = e.tv_ip;
            entry["device_id"] = e.device_id;
            entry["client_pub_b64"] = optional_json(e.client_pub_b64);
            entry["tv_id"] = optional_json(e.tv_id);
            entry["tv_pubkey_b64"] = optional_json(e.tv_pubkey_b64);
            entry["serial_num"] = e.serial_num;
            if (e.tv_device_id) entry["tv_device_id"] = *e.tv_device_id;
            devices[key] = std::move(entry);
        }
        root["devices"] = std::move(devices);
        return root.dump(2);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

PairingRecord record_of(const FileEntry& e) {
    return PairingRecord{e.device_id, e.tv_pubkey_b64.value_or(std::string()), e.tv_id, e.client_pub_b64,
                         e.tv_device_id, e.serial_num};
}

}  // namespace

std::uint32_t next_serial_value(std::uint32_t serial) {
    return serial < UINT32_MAX - (kSerialStep - 1) ? serial + kSerialStep : UINT32_MAX;
}

std::string make_client_id() {
    std::uint8_t bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) std::terminate();  // no secure randomness: nothing safe to do
    std::uint64_t value = 0;
    for (auto b : bytes) value = (value << 8) | b;
    return fmt::format("airkan-{:016x}", value);
}

TvResult<void> validate_client_id(std::string_view id) {
    bool ok = !id.empty() && id.size() <= kMaxClientIdLength;
    for (char c : id) ok = ok && detail::is_id_char(c);
    if (!ok) return std::unexpected(TvError(TvErrorKind::InvalidArg, fmt::format("client id '{}' contains unsupported characters", id)));
    return {};
}

// ---- MemoryPairingStore

TvResult<std::string> MemoryPairingStore::client_id() {
    std::lock_guard lock(mutex_);
    if (!client_id_) client_id_ = make_client_id();
    return *client_id_;
}

TvResult<std::optional<PairingRecord>> MemoryPairingStore::get(Ipv4 tv) {
    std::lock_guard lock(mutex_);
    auto it = records_.find(tv);
    if (it == records_.end()) return std::optional<PairingRecord>();
    return std::optional<PairingRecord>(it->second);
}

TvResult<void> MemoryPairingStore::put(Ipv4 tv, const PairingRecord& record) {
    std::lock_guard lock(mutex_);
    records_[tv] = record;
    return {};
}

TvResult<void> MemoryPairingStore::remove(Ipv4 tv) {
    std::lock_guard lock(mutex_);
    records_.erase(tv);
    return {};
}

TvResult<std::uint32_t> MemoryPairingStore::next_serial(Ipv4 tv) {
    std::lock_guard lock(mutex_);
    auto it = records_.find(tv);
    if (it == records_.end()) return std::unexpected(TvError(TvErrorKind::NotPaired, "no pairing stored for " + tv.to_string()));
    it->second.serial_num = next_serial_value(it->second.serial_num);
    return it->second.serial_num;
}

TvResult<std::vector<std::pair<Ipv4, PairingRecord>>> MemoryPairingStore::list() {
    std::lock_guard lock(mutex_);
    return std::vector<std::pair<Ipv4, PairingRecord>>(records_.begin(), records_.end());
}

// ---- FilePairingStore

namespace {

TvResult<FileData> load(const fs::path& path) {
    auto bytes = orvane::base::read_file_bytes(path, orvane::base::kMaxStateFileBytes);
    if (!bytes) {
        if (bytes.error() == std::errc::no_such_file_or_directory) return FileData{};
        return std::unexpected(TvError(TvErrorKind::Store, fmt::format("cannot read {}: {}", path_text(path), bytes.error().message())));
    }
    auto data = json::parse_document(*bytes, [](json::Reader& r) { return read_file_data(r); });
    if (!data)
        return std::unexpected(TvError(TvErrorKind::Store, fmt::format("{} is not a valid store: {}", path_text(path), data.error().to_string())));
    return std::move(*data);
}

TvResult<void> save(const fs::path& path, const FileData& data) {
    auto fail = [&](const std::error_code& error) {
        return std::unexpected(TvError(TvErrorKind::Store, fmt::format("cannot write {}: {}", path_text(path), error.message())));
    };
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return fail(ec);
    }
    auto text = serialise(data);
    if (!text) return std::unexpected(TvError(TvErrorKind::Store, text.error()));
    // Owner-only: the file holds the keys of every pairing. The temporary
    // sibling is created afresh, so a link planted at its name is not followed.
    if (auto written = orvane::base::write_file_atomic(path, *text, {.owner_only = true}); !written)
        return fail(written.error());
    return {};
}

}  // namespace

fs::path FilePairingStore::temp_path() const { return orvane::base::sibling_path(path_, orvane::base::kTempSuffix); }

TvResult<std::string> FilePairingStore::client_id() {
    std::lock_guard lock(mutex_);
    auto data = load(path_);
    if (!data) return std::unexpected(data.error());
    if (data->client_id) return *data->client_id;
    data->client_id = make_client_id();
    if (auto saved = save(path_, *data); !saved) return std::unexpected(saved.error());
    return *data->client_id;
}

TvResult<std::optional<PairingRecord>> FilePairingStore::get(Ipv4 tv) {
    std::lock_guard lock(mutex_);
    auto data = load(path_);
    if (!data) return std::unexpected(data.error());
    auto it = data->devices.find(tv.to_string());
    if (it == data->devices.end() || !it->second.tv_pubkey_b64) return std::optional<PairingRecord>();
    return std::optional<PairingRecord>(record_of(it->second));
}

TvResult<void> FilePairingStore::put(Ipv4 tv, const PairingRecord& record) {
    std::lock_guard lock(mutex_);
    auto data = load(path_);
    if (!data) return std::unexpected(data.error());
    const std::string key = tv.to_string();
    data->devices[key] = FileEntry{key,          record.device_id,  record.client_pub_b64, record.tv_id,
                                   record.tv_pubkey_b64, record.serial_num, record.tv_device_id};
    return save(path_, *data);
}

TvResult<void> FilePairingStore::remove(Ipv4 tv) {
    std::lock_guard lock(mutex_);
    auto data = load(path_);
    if (!data) return std::unexpected(data.error());
    if (data->devices.erase(tv.to_string()) == 0) return {};
    return save(path_, *data);
}

TvResult<std::uint32_t> FilePairingStore::next_serial(Ipv4 tv) {
    std::lock_guard lock(mutex_);
    auto data = load(path_);
    if (!data) return std::unexpected(data.error());
    auto it = data->devices.find(tv.to_string());
    if (it == data->devices.end()) return std::unexpected(TvError(TvErrorKind::NotPaired, "no pairing stored for " + tv.to_string()));
    it->second.serial_num = next_serial_value(it->second.serial_num);
    if (auto saved = save(path_, *data); !saved) return std::unexpected(saved.error());
    return it->second.serial_num;
}

TvResult<std::vector<std::pair<Ipv4, PairingRecord>>> FilePairingStore::list() {
    std::lock_guard lock(mutex_);
    auto data = load(path_);
    if (!data) return std::unexpected(data.error());
    std::vector<std::pair<Ipv4, PairingRecord>> out;
    for (const auto& [key, entry] : data->devices) {
        auto address = Ipv4::parse(key);
        if (!address || !entry.tv_pubkey_b64) continue;
        out.emplace_back(*address, record_of(entry));
    }
    return out;
}

}  // namespace ostrel::tv
