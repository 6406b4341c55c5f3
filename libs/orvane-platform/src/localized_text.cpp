#include "orvane/platform/localized_text.h"

#include <memory>

#include "orvane/base/once_slot.h"
#include "orvane/base/text.h"

namespace orvane::platform {
namespace {

// Set once by the bootstrap and read without a lock afterwards.
base::OnceSlot<const TranslationHook> g_translation;

}  // namespace

bool install_translation_hook(TranslationHook hook) {
    if (!hook) return false;
    return g_translation.set(std::make_unique<const TranslationHook>(std::move(hook))).second;
}

std::string localized_text_or(std::string_view key, std::string_view fallback) {
    if (const auto* hook = g_translation.get())
        if (auto text = (*hook)(key); text && !base::is_blank(*text)) return std::move(*text);
    return std::string(fallback);
}

}  // namespace orvane::platform
