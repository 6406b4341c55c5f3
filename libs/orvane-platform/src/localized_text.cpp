#include "orvane/platform/localized_text.h"

#include <memory>

#include "orvane/windows/hook_slot.h"

namespace orvane::platform {
namespace {

windows::HookSlot<const TranslationHook>& translation_slot() {
    static auto* slot = new windows::HookSlot<const TranslationHook>;  // used until exit
    return *slot;
}

}  // namespace

void install_translation_hook(TranslationHook hook) {
    translation_slot().install(hook ? std::make_shared<const TranslationHook>(std::move(hook)) : nullptr);
}

std::string localized_text_or(std::string_view key, std::string_view fallback) {
    if (const auto hook = translation_slot().get())
        if (auto text = (*hook)(key); text && !text->empty()) return std::move(*text);
    return std::string(fallback);
}

}  // namespace orvane::platform
