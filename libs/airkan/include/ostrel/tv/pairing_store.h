#pragma once
// What completed pairings leave, per TV (keyed by its IPv4 address), and the
// one client id under which this host introduces itself to every TV.
//
// Two stores: MemoryPairingStore forgets everything with the object;
// FilePairingStore keeps everything in one JSON file ("airkan.json"), read
// afresh by every operation and replaced whole (temporary sibling with the
// extension "json.tmp", fsync, rename, fsync of the folder) by those that
// change it. The file and its temporary sibling are created with mode 0600: a
// paired TV trusts whoever shows the client id. A file that does not read as a
// store is never overwritten; every operation fails on it until it is
// repaired or removed. A failed save leaves the previous content.
//
// Both stores serialise their operations with a lock; the file store blocks
// its caller on the disk for the whole operation. Two file stores on one
// file are not coordinated (the last save wins): make one per process.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/tv/address.h"
#include "ostrel/tv/error.h"

namespace ostrel::tv {

struct PairingRecord {
    std::string device_id;       // the id under which this host is paired with the TV
    std::string tv_pubkey_b64;   // the TV's public key, library Base64
    std::optional<std::string> tv_id;
    std::optional<std::string> client_pub_b64;
    std::optional<std::string> tv_device_id;
    std::uint32_t serial_num = 0;  // only next_serial advances it

    friend bool operator==(const PairingRecord&, const PairingRecord&) = default;
};

template <class T>
using TvResult = std::expected<T, TvError>;

class PairingStore {
public:
    virtual ~PairingStore() = default;
    // The client id, made and kept on first use: "airkan-" and 16 lowercase
    // hex digits of a random 64-bit number. Not validated (validate_client_id).
    virtual TvResult<std::string> client_id() = 0;
    // The TV's record, or none.
    virtual TvResult<std::optional<PairingRecord>> get(Ipv4 tv) = 0;
    // Stores a copy, replacing any earlier record of the TV.
    virtual TvResult<void> put(Ipv4 tv, const PairingRecord& record) = 0;
    // Forgets the TV (nothing happens when it is not stored).
    virtual TvResult<void> remove(Ipv4 tv) = 0;
    // Advances the TV's serial (next_serial_value) and gives the new one;
    // NotPaired "no pairing stored for {address}" without a record.
    virtual TvResult<std::uint32_t> next_serial(Ipv4 tv) = 0;
    // Every stored TV.
    virtual TvResult<std::vector<std::pair<Ipv4, PairingRecord>>> list() = 0;
};

// The serial after `serial`: 10 more, saturating at 4294967295.
std::uint32_t next_serial_value(std::uint32_t serial);

// A fresh client id from a cryptographically secure source.
std::string make_client_id();

// 1 to 128 characters of A-Z, a-z, 0-9, "-" and "_"; else InvalidArg
// "client id '{id}' contains unsupported characters".
TvResult<void> validate_client_id(std::string_view id);

class MemoryPairingStore final : public PairingStore {
public:
    TvResult<std::string> client_id() override;
    TvResult<std::optional<PairingRecord>> get(Ipv4 tv) override;
    TvResult<void> put(Ipv4 tv, const PairingRecord& record) override;
    TvResult<void> remove(Ipv4 tv) override;
    TvResult<std::uint32_t> next_serial(Ipv4 tv) override;
    TvResult<std::vector<std::pair<Ipv4, PairingRecord>>> list() override;

private:
    std::mutex mutex_;
    std::optional<std::string> client_id_;
    std::map<Ipv4, PairingRecord> records_;
};

// Errors, all of kind Store unless said: "cannot read {path}: {cause}" (a
// missing file reads as empty), "{path} is not a valid store: {cause}",
// "cannot write {path}: {cause}".
class FilePairingStore final : public PairingStore {
public:
    // Touches no file.
    explicit FilePairingStore(std::filesystem::path path) : path_(std::move(path)) {}

    TvResult<std::string> client_id() override;
    TvResult<std::optional<PairingRecord>> get(Ipv4 tv) override;
    TvResult<void> put(Ipv4 tv, const PairingRecord& record) override;
    TvResult<void> remove(Ipv4 tv) override;
    TvResult<std::uint32_t> next_serial(Ipv4 tv) override;
    TvResult<std::vector<std::pair<Ipv4, PairingRecord>>> list() override;

    const std::filesystem::path& path() const { return path_; }
    // The temporary sibling: the path with ".tmp" appended ("airkan.json.tmp").
    std::filesystem::path temp_path() const;

private:
    std::filesystem::path path_;
    std::mutex mutex_;
};

}  // namespace ostrel::tv
