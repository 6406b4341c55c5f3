#pragma once
// The TV bridge's state, kept by the registered TvBridge (tv_bridge.h): the
// host's ADB key (file `adbkey`, its public line in `adbkey.pub`) and the one
// airkan client with its pairing store on `airkan.json`, both in the
// application's state folder, each made on first use and then shared. A
// failed first use leaves its slot empty and the next call tries again;
// callers wait for each other, so no two key creations ever run at once.
// While no bridge is registered each call makes its own.
//
// The first calls read or write files (and may generate an RSA key): run them
// on the blocking pool.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/adb/device.h"
#include "ostrel/adb/error.h"
#include "ostrel/adb/key.h"
#include "ostrel/tv/client.h"

namespace vesk {
struct Error;
}

namespace ostrel::tv::bridge {

// The key in `path` (or in `path`/adbkey when `path` is a folder): PKCS#8 or
// PKCS#1 PEM is read and never rewritten; a missing file gets a new RSA-2048
// key as PKCS#8 PEM (through "<file>.tmp", fsynced and renamed, owner-only)
// and then the public line beside it (same name, extension "pub"). A read key
// whose public line is missing or names another key gets it written (a start
// cut short between the two files); where that fails it is logged and the key
// is still used. Errors
// (kind Key): "cannot read <file>: ...", "<file> is not a usable key: ...",
// "Failed to generate RSA key: ...", "cannot save key to <file>: ...",
// "cannot save public key next to <file>: ...".
adb::AdbResult<adb::RsaKey> load_or_create_adb_key(const std::filesystem::path& path);

// The process's ADB key from "adbkey" in the state folder. Errors: E_TV_IO
// (no state folder), E_TV_KEY (load_or_create_adb_key's failure).
std::expected<std::shared_ptr<const adb::RsaKey>, vesk::Error> adb_key();
// adb_key on the process's blocking pool (a first call may generate an RSA
// key); `done` runs on a pool thread.
void adb_key_on_pool(std::move_only_function<void(std::expected<std::shared_ptr<const adb::RsaKey>, vesk::Error>)> done);

// The process's airkan client on "airkan.json" in the state folder, with the
// bridge's settings (time-outs 3 s connect, 5 s control, 600 s upload, 1.5 s
// discovery probes; ports 6095, 9095, 6093; probe_limit()). Errors: E_TV_IO.
std::expected<std::shared_ptr<Client>, vesk::Error> airkan_client();

// Liveness requests in flight at once during discovery, read by the client
// when it is made and by the scan; 256 unless set. 0 is raised to 1. Set on
// the registered bridge only.
inline constexpr std::size_t kDefaultProbeLimit = 256;
std::size_t probe_limit();
void set_probe_limit(std::size_t limit);

// The registered bridge's ADB handle for this address, port and key (one live
// handle each); while none is registered, a handle of its own.
std::shared_ptr<adb::Device> adb_device_handle(std::string_view host, std::uint16_t port, const adb::RsaKey& key);
// The bridge's handles that someone still holds, in the order made.
std::vector<std::shared_ptr<adb::Device>> live_adb_devices();

// The settings airkan_client() uses, with `store` as the pairing store and
// the PIN key of pin_key_setting() when it gives one.
ClientConfig bridge_client_config(std::shared_ptr<PairingStore> store);

// The key of the PIN derivation, set by the environment variable
// OSTREL_AIRKAN_PIN_KEY: 36 characters in UUID form (another value is
// ignored with a warning); none when unset.
inline constexpr std::string_view kPinKeyVariable = "OSTREL_AIRKAN_PIN_KEY";
std::optional<std::string> pin_key_setting();

}  // namespace ostrel::tv::bridge
