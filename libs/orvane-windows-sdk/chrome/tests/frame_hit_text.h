#pragma once
// A frame hit as one line of a hit table: "name payload [at_pointer]", a pair
// "click | menu", "inert", "caption", "button:K", "pane:ID context / focus" or "miss".
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "orvane/windows/chrome/toolbars.h"

namespace orvane::windows::chrome::test_support {

inline std::string event_text(const ChromeEvent& e) {
    return e.name + " " + (e.payload ? e.payload->dump() : "{}") + (e.at_pointer ? " at_pointer" : "");
}

inline std::string hit_text(const FrameHit& hit) {
    if (const auto* e = std::get_if<HitEvent>(&hit)) return event_text(e->event);
    if (const auto* p = std::get_if<HitEventWithMenu>(&hit)) return event_text(p->click) + " | " + event_text(p->menu);
    if (std::holds_alternative<HitInert>(hit)) return "inert";
    if (std::holds_alternative<HitCaption>(hit)) return "caption";
    if (const auto* b = std::get_if<HitCaptionButton>(&hit)) return "button:" + std::to_string(b->kind);
    if (const auto* n = std::get_if<HitNativePane>(&hit))
        return "pane:" + n->panel_id + " " + event_text(n->context) + " / " + event_text(n->focus);
    return "miss";
}

}  // namespace orvane::windows::chrome::test_support
