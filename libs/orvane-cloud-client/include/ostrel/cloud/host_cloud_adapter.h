#pragma once
// The host's CloudHostAdapter: the platform handle (data, cache and asset
// directories, the host app id), optionally the calling mini-app, and the
// secure store the host installed. An adapter made for a script context has
// the mini-app; one made for the command-line functions worker has none, and
// the operations that need a mini-app refuse on it.
#include <memory>
#include <string>

#include "ostrel/cloud/host_adapter.h"

namespace orvane::ovapp {
class OvApp;
struct PlatformHandle;
}  // namespace orvane::ovapp
namespace orvane::platform {
class SecureStore;
}

namespace ostrel::cloud {

// `store` null: the secure-store operations fail with E_INTERNAL "Platform
// error: secure store is not installed".
std::shared_ptr<CloudHostAdapter> make_host_cloud_adapter(std::shared_ptr<const orvane::ovapp::PlatformHandle> platform,
                                                          std::shared_ptr<orvane::ovapp::OvApp> app,
                                                          std::shared_ptr<orvane::platform::SecureStore> store);

// The same over the process's installed secure store.
std::shared_ptr<CloudHostAdapter> make_host_cloud_adapter(std::shared_ptr<const orvane::ovapp::PlatformHandle> platform,
                                                          std::shared_ptr<orvane::ovapp::OvApp> app);

// The session of a calling mini-app (the script context's mini-app is found
// by the caller): E_NOT_FOUND "orvaneId is not configured for the current host
// app" without an orvaneId; else the orvaneId as configured, the app's id, the
// effective server address and an adapter bound to the app and its platform
// handle.
CloudResult<CloudSession> build_cloud_session(const std::shared_ptr<orvane::ovapp::OvApp>& app);

// The host's own session, with no mini-app: for work on behalf of the host
// (the agent tools' app directory). E_INTERNAL "platform is not initialized"
// before the platform handle is published.
CloudResult<CloudSession> build_host_cloud_session(std::string orvane_id);

}  // namespace ostrel::cloud
