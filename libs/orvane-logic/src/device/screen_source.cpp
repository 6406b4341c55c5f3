#include "orvane/logic/screen_source.h"

#include <memory>
#include <mutex>

#include "process_state.h"

namespace orvane::logic {

void install_screen_reader(ScreenReader reader) {
    auto next = reader ? std::make_shared<const ScreenReader>(std::move(reader)) : nullptr;
    detail::StateRef state;
    std::lock_guard lock(state->screen_reader.mutex);
    state->screen_reader.value = std::move(next);
}

ScreenMetrics current_screen_metrics() {
    std::shared_ptr<const ScreenReader> reader;
    {
        detail::StateRef state;
        std::lock_guard lock(state->screen_reader.mutex);
        reader = state->screen_reader.value;
    }
    return reader ? (*reader)() : ScreenMetrics{};
}

}  // namespace orvane::logic
