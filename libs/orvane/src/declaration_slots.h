#pragma once
// The process-wide slots of static_declarations.h, one per declared type, here
// so that the library's test support can empty them between tests. Leaked on
// purpose: read by detached threads until the process exits.
#include "orvane/base/hook_slot.h"

namespace orvane::host::detail {

template <class T>
base::HookSlot<const T>& declaration_slot() {
    // Leaked: read by worker threads until exit.
    static auto* s = new base::HookSlot<const T>;
    return *s;
}

}  // namespace orvane::host::detail
