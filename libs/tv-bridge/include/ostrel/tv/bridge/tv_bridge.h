#pragma once
// TvBridge: the TV bridge's state for the process: the host's ADB key and the
// one airkan client (state.h), made on first use and then shared; the ADB
// device handles, one live handle per address, port and key; the discovery
// probe limit; and the services the host hands in (install.h).
//
// The host builds one before the product, which installs the services at its
// start. The first one built registers itself; the free functions of state.h
// and install.h forward to it, and answer as their headers say while none is
// registered (a second one, as in tests, is reached only through its
// members). Tests build their own.
//
// Threads: any thread. The destructor waits for forwarded calls in flight.
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>

#include "orvane/base/owner_registration.h"
#include "ostrel/adb/device.h"
#include "ostrel/adb/key.h"
#include "ostrel/tv/client.h"

namespace vesk {
struct Error;
}

namespace ostrel::tv::bridge {

struct TvBridgeServices;

class TvBridge {
public:
    TvBridge();
    ~TvBridge();
    TvBridge(const TvBridge&) = delete;
    TvBridge& operator=(const TvBridge&) = delete;

    // adb_key() and airkan_client() of state.h, kept here once made.
    std::expected<std::shared_ptr<const adb::RsaKey>, vesk::Error> adb_key();
    std::expected<std::shared_ptr<Client>, vesk::Error> airkan_client();

    adb::DeviceRegistry& devices() { return devices_; }

    std::size_t probe_limit() const;
    void set_probe_limit(std::size_t limit);

    void install_services(std::shared_ptr<const TvBridgeServices> services);
    std::shared_ptr<const TvBridgeServices> services() const;

private:
    std::mutex key_mutex_;  // held while a key is made: no two creations at once
    std::shared_ptr<const adb::RsaKey> key_;
    std::mutex client_mutex_;
    std::shared_ptr<Client> client_;
    adb::DeviceRegistry devices_;
    mutable std::mutex settings_mutex_;
    std::size_t probe_limit_ = 256;
    std::shared_ptr<const TvBridgeServices> services_;
    orvane::base::OwnerRegistration<TvBridge>::Entry registered_;  // last: unregistered first
};

}  // namespace ostrel::tv::bridge
