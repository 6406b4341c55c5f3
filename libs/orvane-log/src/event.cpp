#include "orvane/log/event.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <memory>
#include <new>

#include <fmt/format.h>


namespace orvane::log {
namespace {

// The dispatcher: plain values, so that events raised until the process
// ends (static destructors included) find it. The first installation claims
// it, sets the level and then publishes the handler.
constinit std::atomic<bool> g_dispatcher_claimed{false};
constinit std::atomic<Level> g_max_level{Level::Info};  // changes after installation
constinit std::atomic<EventHandler> g_handler{nullptr};

// The debug form of a floating-point number: shortest round-trip digits,
// positional between 1e-4 and 1e16, scientific beyond, and always showing
// that it is not an integer ("1.0", "1e20", "1.5e-7").
std::string float_text(double number) {
    if (std::isnan(number)) return "NaN";
    if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
    const double magnitude = std::fabs(number);
    const bool positional = magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16);
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, number,
                      positional ? std::chars_format::fixed : std::chars_format::scientific);
    std::string text(buffer, result.ptr);
    if (positional) {
        if (text.find('.') == std::string::npos) text += ".0";
        return text;
    }
    // "1.5e-07" -> "1.5e-7", "1e+20" -> "1e20".
    const auto e = text.find('e');
    std::string exponent = text.substr(e + 1);
    const bool negative = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.erase(0, 1);
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return text.substr(0, e) + (negative ? "e-" : "e") + exponent;
}

}  // namespace

std::string FieldValue::to_text() const {
    struct Visitor {
        std::string operator()(std::string_view text) const { return std::string(text); }
        std::string operator()(bool flag) const { return flag ? "true" : "false"; }
        std::string operator()(std::int64_t number) const { return fmt::format("{}", number); }
        std::string operator()(std::uint64_t number) const { return fmt::format("{}", number); }
        std::string operator()(double number) const { return float_text(number); }
        std::string operator()(DebugText text) const { return std::string(text.text); }
    };
    return std::visit(Visitor{}, value_);
}

bool set_event_dispatcher(Level max_level, EventHandler handler) noexcept {
    if (!handler || g_dispatcher_claimed.exchange(true, std::memory_order_acq_rel)) return false;
    g_max_level.store(max_level, std::memory_order_relaxed);
    g_handler.store(handler, std::memory_order_release);
    return true;
}

bool event_enabled(Level level) noexcept {
    return g_handler.load(std::memory_order_acquire) != nullptr &&
           level >= g_max_level.load(std::memory_order_relaxed);
}

bool set_event_max_level(Level max_level) noexcept {
    if (g_handler.load(std::memory_order_acquire) == nullptr) return false;
    g_max_level.store(max_level, std::memory_order_relaxed);
    return true;
}

void dispatch_event(const Event& event) noexcept {
    const EventHandler handler = g_handler.load(std::memory_order_acquire);
    if (handler == nullptr || event.metadata.level < g_max_level.load(std::memory_order_relaxed)) return;
    try {
        handler(event);
    } catch (...) {
        // A handler's failure stays with the handler.
    }
}

void raise_event(Level level, std::string_view target, std::string_view name,
                 std::initializer_list<EventField> fields) noexcept {
    dispatch_event(Event{EventMetadata{name, target, level}, std::span(fields.begin(), fields.size())});
}

}  // namespace orvane::log
