#pragma once
// The device fingerprint: a stable identifier of this installation for one
// cloud deployment. A random installation id, kept in the secure store under
// "ov_fingerprint_uuid" in the host app id's namespace, is combined with the
// trimmed orvaneId into the name
//   "orvane:fingerprint:v1:desktop|" + orvaneId + "|" + installation id
// whose version-5 UUID in the DNS namespace is the fingerprint (36 characters,
// hyphenated, lower case). Different deployments see different fingerprints;
// the same installation keeps its fingerprint as long as the store entry lives.
//
// Failures give none after at most one warning ("[fingerprint] ...", target
// fingerprint::general); nothing is retried. A store that cannot be read (a
// locked keyring) is a failure, never an absent entry, so no second
// installation id is ever minted for it.
//
// Threads: any thread. Reading, creating and storing the installation id runs
// under one process-wide mutex, so two first computations store one id; the
// per-orvaneId cache has its own mutex and is never emptied.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::ovapp {
struct PlatformHandle;
}
namespace orvane::platform {
class SecureStore;
}

namespace ostrel::cloud {

inline constexpr std::string_view kFingerprintKey = "ov_fingerprint_uuid";

// The fingerprint of a trimmed orvaneId and an installation id in any UUID
// spelling (hyphenated, simple, braced, URN; any case); none when the id does
// not parse. `orvane_id` is trimmed here too.
std::optional<std::string> fingerprint_of(std::string_view orvane_id, std::string_view installation_id);

// A fingerprint cache with its neighbours: the platform handle (for the host
// app id) and the secure store. The process has one (compute_fingerprint);
// tests build their own over their own store.
class FingerprintSource {
public:
    using PlatformSource = std::function<std::shared_ptr<const orvane::ovapp::PlatformHandle>()>;
    FingerprintSource(PlatformSource platform, std::shared_ptr<orvane::platform::SecureStore> store);

    // The fingerprint for `orvane_id` (trimmed), from the cache after the first
    // success; none when it cannot be made.
    std::optional<std::string> compute(std::string_view orvane_id);

private:
    PlatformSource platform_;
    std::shared_ptr<orvane::platform::SecureStore> store_;
    std::mutex cache_mutex_;
    std::map<std::string, std::string, std::less<>> cache_;
};

// Installs the host's orvaneId for the process's fingerprint, once; a second
// call changes nothing. Product start-up calls it.
void install_fingerprint_orvane_id(std::string orvane_id);

// The process's fingerprint: none before install_fingerprint_orvane_id, before
// the platform handle is published, without an installed secure store, or on
// any failure above.
std::optional<std::string> compute_fingerprint();

}  // namespace ostrel::cloud
