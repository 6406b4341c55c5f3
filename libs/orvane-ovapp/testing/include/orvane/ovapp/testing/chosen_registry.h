#pragma once
// The mini-app registry a test hands its MiniApps: none until the test picks
// one, and it may pick another between calls.
#include <memory>
#include <mutex>
#include <utility>

#include "orvane/ovapp/core/registry_records.h"
#include "orvane/ovapp/mini_apps.h"

namespace orvane::ovapp::testing {

class ChosenRegistry {
public:
    void set(std::shared_ptr<OvAppRegistryProvider> registry) {
        std::lock_guard lock(mutex_);
        registry_.swap(registry);
    }
    std::shared_ptr<OvAppRegistryProvider> get() const {
        std::lock_guard lock(mutex_);
        return registry_;
    }
    // What a MiniApps built with it is handed: this must outlive the MiniApps.
    MiniAppsGiven given() const {
        MiniAppsGiven given;
        given.registry = [this] { return get(); };
        return given;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<OvAppRegistryProvider> registry_;
};

}  // namespace orvane::ovapp::testing
