#pragma once
// The state behind the engine layer's process-wide functions, held by Engine
// (vesk/engine.h); each is reached through an EngineRef held for the use.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "orvane/base/owned_state.h"
#include "vesk/engine.h"
#include "vesk/host_executor.h"

namespace vesk::detail {

struct StorageArea;  // web_storage.cpp

// web_storage.cpp: one open area per file while a context uses it.
struct StorageAreas {
    std::mutex mutex;
    std::map<std::filesystem::path, std::weak_ptr<StorageArea>> by_file;
};

// host_executor.cpp: the host's script executor, installed once at start.
struct InstalledExecutor {
    std::mutex mutex;
    std::shared_ptr<HostExecutor> executor;
};

struct EngineState {
    InstalledExecutor host_executor;  // host_executor.cpp
    StorageAreas storage_areas;       // web_storage.cpp
};

// The registered engine's state; the engine stays while this lives.
class EngineRef : public orvane::base::StateRef<EngineState> {
public:
    EngineRef();
};

}  // namespace vesk::detail
