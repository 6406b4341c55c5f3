#pragma once
// The keyboard focus target: which keyed surface receives the key messages
// that reach a host window. The window host remembers the surface it
// focused; the answer falls back to any attached surface that has a key
// handler.
//
// Threads: the host window's thread. The remembered key sits behind its own
// lock; the window host's structures are read one lookup at a time.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::windows::chrome {

// What the focus target reads of the window host.
class KeyboardFocusSources {
public:
    virtual ~KeyboardFocusSources() = default;
    virtual bool is_attached(std::string_view key) const = 0;
    virtual bool has_surface_record(std::string_view key) const = 0;
    // The keys of the surface records, in the map's own order.
    virtual std::vector<std::string> surface_record_keys() const = 0;
    virtual bool has_key_handler(std::string_view key) const = 0;
};

// The window host's side, installed once at start-up (a later one replaces it).
void install_keyboard_focus_sources(std::shared_ptr<const KeyboardFocusSources> sources);

// The window host focused the surface `key`.
void remember_keyboard_focus_key(std::string_view key);
// The window host detached `key`: the remembered key is cleared when equal.
void forget_keyboard_focus_key(std::string_view key);

// The remembered key when it is attached, has a surface record and a key
// handler; else the first surface record whose key is attached and has a key
// handler; else none (also without installed sources).
std::optional<std::string> keyboard_focus_key();
std::optional<std::string> keyboard_focus_key(const KeyboardFocusSources& sources);

}  // namespace orvane::windows::chrome
