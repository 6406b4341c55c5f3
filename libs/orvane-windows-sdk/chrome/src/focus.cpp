#include "orvane/windows/chrome/focus.h"

#include <mutex>

#include "orvane/base/hook_slot.h"

namespace orvane::windows::chrome {
namespace {

struct RememberedKey {
    std::mutex mutex;
    std::optional<std::string> key;
};

RememberedKey& remembered() {
    // Leaked: the web-view UI thread runs the window procedures that read it,
    // and the host's stop leaves that thread running when it outlasts its grace.
    static auto* state = new RememberedKey;
    return *state;
}

base::HookSlot<const KeyboardFocusSources>& sources_slot() {
    // Leaked: the web-view UI thread runs the window procedures that read it,
    // and the host's stop leaves that thread running when it outlasts its grace.
    static auto* slot = new base::HookSlot<const KeyboardFocusSources>;
    return *slot;
}

}  // namespace

void install_keyboard_focus_sources(std::shared_ptr<const KeyboardFocusSources> sources) {
    sources_slot().install(std::move(sources));
}

void remember_keyboard_focus_key(std::string_view key) {
    auto& state = remembered();
    std::lock_guard lock(state.mutex);
    state.key = std::string(key);
}

void forget_keyboard_focus_key(std::string_view key) {
    auto& state = remembered();
    std::lock_guard lock(state.mutex);
    if (state.key == key) state.key.reset();
}

std::optional<std::string> keyboard_focus_key(const KeyboardFocusSources& sources) {
    std::optional<std::string> key;
    {
        auto& state = remembered();
        std::lock_guard lock(state.mutex);
        key = state.key;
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
    const auto sources = sources_slot().get();
    if (!sources) return std::nullopt;
    return keyboard_focus_key(*sources);
}

}  // namespace orvane::windows::chrome
