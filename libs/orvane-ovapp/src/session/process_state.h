#pragma once
// The process-wide records of the session layer, declared here so that the
// library's test support can put them back between tests.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "core/process_state.h"
#include "orvane/base/hook_slot.h"
#include "orvane/ovapp/session/ovapps.h"

namespace orvane::ovapp::detail {

// The session layers' part of MiniApps (mini_apps.h).
struct SessionState {};
using SessionStateRef = StateRef<SessionState>;

// language_delivery.cpp: the latest repaint revision per app. Leaked, read by
// workers until exit.
struct RepaintRevisions {
    std::mutex mutex;
    std::map<std::string, std::uint64_t, std::less<>> latest;
};
RepaintRevisions& repaint_revisions();

// ovapps.cpp: the one mini-app manager of the process.
base::HookSlot<OvApps>& manager_slot();

}  // namespace orvane::ovapp::detail
