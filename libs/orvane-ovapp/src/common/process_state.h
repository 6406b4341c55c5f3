#pragma once
// The state behind the common layer's free functions. MiniApps (mini_apps.h)
// holds it in a CommonPart, which registers it; each free function reaches it
// through a CommonStateRef for as long as it uses it. While none is registered
// (command-line runs, tests that build no MiniApps) the layer uses its own.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "orvane/base/owned_state.h"
#include "orvane/ovapp/common/app_source.h"
#include "orvane/ovapp/common/platform_handle.h"

namespace orvane::ovapp::detail {

// app_source.cpp: created by the first setter.
using AppSourceOverrideMap = std::map<std::string, AppSourceOverride, std::less<>>;

// paths_in_use.cpp
struct PathsInUseTable {
    std::mutex mutex;
    std::map<std::string, std::size_t> uses;
};

struct CommonState {
    std::mutex platform_mutex;
    std::shared_ptr<const PlatformHandle> platform;  // platform_handle.cpp
    std::mutex app_source_mutex;
    std::unique_ptr<AppSourceOverrideMap> app_sources;
    PathsInUseTable paths_in_use;
};

// The common layer's state, registered while this lives (the first one built).
class CommonPart {
public:
    CommonPart();

private:
    base::OwnedState<CommonState> state_;
};

// The registered state, or the layer's own while none is.
class CommonStateRef : public base::StateRef<CommonState> {
public:
    CommonStateRef();
};

}  // namespace orvane::ovapp::detail
