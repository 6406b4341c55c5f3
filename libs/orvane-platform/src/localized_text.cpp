/*
 * Keeps a translation hook in the process state and looks texts up through it, with the caller's
 * fallback when no hook is set or its text is missing or blank.
 */
#include "orvane/platform/localized_text.h"

#include <memory>

#include "orvane/base/text.h"
#include "process_state.h"

namespace orvane::platform {

bool install_translation_hook(TranslationHook hook) {
    // An empty hook is never stored, so a lookup can call what it finds.
    if (!hook) return false;
    return detail::StateRef()->translation.set(std::make_unique<const TranslationHook>(std::move(hook))).second;
}

std::string localized_text_or(std::string_view key, std::string_view fallback) {
    const detail::StateRef state;
    if (const auto* hook = state->translation.get())
        if (auto text = (*hook)(key); text && !base::is_blank(*text)) return std::move(*text);
    return std::string(fallback);
}

}  // namespace orvane::platform
