#pragma once
// Host texts by key: the platform layer asks the process's translation hook
// (installed by the host bootstrap) and keeps a fallback of its own, so a
// text always reads in English when no translation is there.
//
// Threads: any thread; once set, the hook is read without a lock.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// The translation of a text key in the current display language, or none.
using TranslationHook = std::function<std::optional<std::string>(std::string_view key)>;

// Sets the hook once (the host bootstrap does); a later or empty hook is
// ignored (false).
bool install_translation_hook(TranslationHook hook);

// The hook's translation when it gives a text that is not blank, else `fallback`.
std::string localized_text_or(std::string_view key, std::string_view fallback);

}  // namespace orvane::platform
