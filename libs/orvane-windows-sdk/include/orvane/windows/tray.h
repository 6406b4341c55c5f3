#pragma once
// What a click on the tray item does is not the tray's business: the tray's
// owner window (on the main thread) hands each event to the handler installed
// here (the app start installs the host's own; a later installation replaces it).
//
// Threads: any thread installs; the handler runs on the main thread.
#include <cstdint>
#include <functional>

namespace orvane::windows {

// The tray menu's quit and update entries; a mini-app's items are numbered
// from 1 in list order.
inline constexpr std::uint32_t kTrayQuitItem = 0x7001;
inline constexpr std::uint32_t kTrayUpdateItem = 0x7002;

enum class TrayEvent : std::uint8_t {
    Activate,     // a click or key selection on the item: the activator's action
    ContextMenu,  // the desktop asked for the item's menu
    MenuItem,     // an entry of the item's menu was chosen (`item`)
    BalloonClick, // the update notice was clicked
};

struct TrayEventInfo {
    TrayEvent kind = TrayEvent::Activate;
    std::uint32_t item = 0;
    friend bool operator==(const TrayEventInfo&, const TrayEventInfo&) = default;
};

using TrayEventHandler = std::function<void(const TrayEventInfo&)>;

// Stores the handler, replacing an earlier one (null: none; events are then dropped).
void install_tray_event_handler(TrayEventHandler handler);

}  // namespace orvane::windows
