/*
 * Turns the window system's key events into app events with a JSON payload.
 * start_publishing_key_events installs publish as the observer; it drops keys headed for an edit
 * control, then sends KeyDown or KeyUp to the active app, or to the home control app when none is
 * active. With neither app the event is dropped, and the result of publishing is ignored.
 */
#include "host/key_events.h"

#include <array>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>
#include <ostrel/winsys/edit.h>

#include "host/launch.h"
#include "orvane/ovapp/update/update_check.h"
#include "orvane/shell/runtime/services.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

std::string key_name(const ws::KeyEvent& event) {
    static constexpr std::array<std::pair<std::uint32_t, std::string_view>, 18> names{{
        {ws::VK_RETURN, "Enter"},     {ws::VK_ESCAPE, "Escape"},   {ws::VK_BACK, "Backspace"},
        {ws::VK_TAB, "Tab"},          {ws::VK_DELETE, "Delete"},   {ws::VK_LEFT, "ArrowLeft"},
        {ws::VK_UP, "ArrowUp"},       {ws::VK_RIGHT, "ArrowRight"}, {ws::VK_DOWN, "ArrowDown"},
        {ws::VK_HOME, "Home"},        {ws::VK_END, "End"},         {ws::VK_PRIOR, "PageUp"},
        {ws::VK_NEXT, "PageDown"},    {ws::VK_SHIFT, "Shift"},     {ws::VK_CONTROL, "Control"},
        {ws::VK_MENU, "Alt"},         {ws::VK_CAPITAL, "CapsLock"}, {ws::VK_LWIN, "Meta"},
    }};
    for (const auto& [vk, name] : names)
        if (vk == event.vk) return std::string(name);
    // The twelve keys from VK_F1 on: VK_F1 + 4 gives "F5".
    if (event.vk >= ws::VK_F1 && event.vk < ws::VK_F1 + 12) return "F" + std::to_string(event.vk - ws::VK_F1 + 1);
    // Keeps printable ASCII only, 0x20 to 0x7E, so the cast to char loses nothing. Shift takes
    // part: the same key can give "a" or "A".
    if (const char32_t c = ws::us_layout_char(event.vk, event.shift, false); c >= 0x20 && c < 0x7F)
        return std::string(1, static_cast<char>(c));
    return "Unidentified";
}

void publish(const ws::KeyEvent& event) {
    if (!key_reaches_mini_apps(ws::focus())) return;
    const auto services = shell::runtime::shell_services();
    // Without the shell services there is no active app to ask for, and the home control app is
    // tried next.
    auto app = services && services->ovapps ? services->ovapps->active_ovapp_id() : std::nullopt;
    if (!app) app = home_control_app_id();
    if (!app) return;
    (void)ovapp::publish_app_event(*app, event.down ? "KeyDown" : "KeyUp", key_event_payload(event));
}

}  // namespace

bool key_reaches_mini_apps(ws::Hwnd focus) {
    // No focused window counts as reaching the apps.
    return focus == ws::Hwnd::Null || ws::class_name(focus) != ws::kEditClass;
}

std::string key_event_payload(const ws::KeyEvent& event) {
    // The ordered type keeps the fields in the order they are set here.
    nlohmann::ordered_json payload;
    payload["keyCode"] = event.vk;
    payload["key"] = key_name(event);
    payload["repeat"] = event.repeat;
    payload["altKey"] = event.alt;
    payload["ctrlKey"] = event.ctrl;
    payload["shiftKey"] = event.shift;
    return payload.dump();
}

void start_publishing_key_events() { ws::set_key_observer(publish); }
void stop_publishing_key_events() { ws::set_key_observer({}); }

}  // namespace orvane::windows
