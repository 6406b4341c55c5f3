/*
 * Empties the process-wide declaration slots by installing a null pointer in each one, so that
 * what one test declared is not still in place when the next test looks it up.
 */
#include "orvane/host/testing/reset_hooks.h"

#include "declaration_slots.h"
#include "orvane/host/static_declarations.h"

namespace orvane::host::testing {

void reset_static_declaration_slots() {
    detail::declaration_slot<StaticSettingsTargets>().install(nullptr);
    detail::declaration_slot<NativeSettingsActionRegistry>().install(nullptr);
    detail::declaration_slot<NativeSettingsControlAuthority>().install(nullptr);
    detail::declaration_slot<LogicNativeControlAuthority>().install(nullptr);
    detail::declaration_slot<NativeTerminalAuthority>().install(nullptr);
    detail::declaration_slot<browser::NativeBrowserControlAuthority>().install(nullptr);
}

}  // namespace orvane::host::testing
