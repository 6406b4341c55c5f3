#pragma once
// Script-context extensions: objects that install something into every new
// logic context (the `ov` API installer, the product's script namespaces).
//
// The process-wide registry keeps them in registration order, each with an
// all-instances flag: Regular instances run every extension, Home and
// ControlSurface instances only the flagged ones. Registrations are never
// removed.
//
// Flagged are the host's own (register_host_extension) and every
// register_extension made on a thread while it runs
// run_host_extension_registration.
//
// Threads: registration from any thread. The logic bootstrap holds the
// registry's lock while extensions initialise, so an extension must not
// register another from initialise().
#include <memory>
#include <functional>
#include <mutex>
#include <vector>

#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::ovapp::appservice {

class ScriptExtension {
public:
    virtual ~ScriptExtension() = default;
    // Installs the extension into a new logic context, on its worker thread.
    virtual vesk::Result<void> initialise(const vesk::Context& context) = 0;
};

struct ExtensionEntry {
    std::shared_ptr<ScriptExtension> extension;
    bool all_instances = false;
};

// The locked registry; the lock is held while this object lives.
class ExtensionRegistryGuard {
public:
    ExtensionRegistryGuard(std::unique_lock<std::mutex> lock, std::vector<ExtensionEntry>& entries)
        : lock_(std::move(lock)), entries_(&entries) {}
    std::vector<ExtensionEntry>& entries() { return *entries_; }

private:
    std::unique_lock<std::mutex> lock_;
    std::vector<ExtensionEntry>* entries_;
};

// Locks the registry, creating it on first use.
ExtensionRegistryGuard lock_extension_registry();

// Whether any extension was ever registered (the registry exists).
bool extension_registry_created();

// Appends `extension`; flagged for all instances exactly when the calling
// thread is inside run_host_extension_registration. Product code uses this.
void register_extension(std::shared_ptr<ScriptExtension> extension);

// Appends `extension` flagged for all instances (the host's own extensions).
void register_host_extension(std::shared_ptr<ScriptExtension> extension);

// Runs `callback` once inside a host-extension registration scope on the
// calling thread; the scope ends when the callback returns or throws.
// Entering a scope inside a scope on the same thread is a programming error:
// it throws std::logic_error "nested host extension registration" (a panic).
void run_host_extension_registration(std::move_only_function<void()> callback);

}  // namespace orvane::ovapp::appservice
