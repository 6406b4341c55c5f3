#include "orvane/logic/screen_source.h"

#include <memory>
#include <mutex>

namespace orvane::logic {
namespace {

struct Slot {
    std::mutex mutex;
    std::shared_ptr<const ScreenReader> reader;
};

Slot& slot() {
    static auto* s = new Slot;  // read by workers until exit
    return *s;
}

}  // namespace

void install_screen_reader(ScreenReader reader) {
    auto next = reader ? std::make_shared<const ScreenReader>(std::move(reader)) : nullptr;
    std::lock_guard lock(slot().mutex);
    slot().reader = std::move(next);
}

ScreenMetrics current_screen_metrics() {
    std::shared_ptr<const ScreenReader> reader;
    {
        std::lock_guard lock(slot().mutex);
        reader = slot().reader;
    }
    return reader ? (*reader)() : ScreenMetrics{};
}

}  // namespace orvane::logic
