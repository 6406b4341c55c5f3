/*
 * Chooses which surface key gets keyboard focus, from one remembered key and the installed
 * sources. Remembering and forgetting change state held through the window host behind a mutex. A
 * lookup prefers the remembered key while it still qualifies, then falls back to the first
 * recorded surface that does.
 */
#include "orvane/windows/chrome/focus.h"

#include "orvane/windows/chrome/window_host.h"

#include <mutex>

#include "installed_handlers.h"

namespace orvane::windows::chrome {
namespace {

struct RememberedKey {
    std::mutex mutex;
    std::optional<std::string> key;
};

std::shared_ptr<RememberedKey> remembered() { return window_host()->own<RememberedKey>(); }

}  // namespace

void install_keyboard_focus_sources(std::shared_ptr<const KeyboardFocusSources> sources) {
    installed_handlers()->replace(&InstalledHandlers::focus_sources, std::move(sources));
}

void remember_keyboard_focus_key(std::string_view key) {
    const auto state = remembered();
    std::lock_guard lock(state->mutex);
    state->key = std::string(key);
}

void forget_keyboard_focus_key(std::string_view key) {
    const auto state = remembered();
    std::lock_guard lock(state->mutex);
    // A late forget for an older key does no harm: after remembering A and then B, forgetting A
    // keeps B.
    if (state->key == key) state->key.reset();
}

std::optional<std::string> keyboard_focus_key(const KeyboardFocusSources& sources) {
    std::optional<std::string> key;
    {
        // The key is copied out so the lock is released before the sources run; a source that
        // called back into remember or forget would otherwise lock this mutex twice.
        const auto state = remembered();
        std::lock_guard lock(state->mutex);
        key = state->key;
    }
    if (key && sources.is_attached(*key) && sources.has_surface_record(*key) && sources.has_key_handler(*key)) {
        return key;
    }
    for (auto& candidate : sources.surface_record_keys()) {
        if (sources.is_attached(candidate) && sources.has_key_handler(candidate)) return std::move(candidate);
    }
    return std::nullopt;
}

std::optional<std::string> keyboard_focus_key() {
    const auto sources = installed_handlers()->get(&InstalledHandlers::focus_sources);
    if (!sources) return std::nullopt;
    return keyboard_focus_key(*sources);
}

}  // namespace orvane::windows::chrome
