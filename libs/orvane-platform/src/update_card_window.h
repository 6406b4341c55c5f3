#pragma once
// The update card's and callout's pictures and geometry. Internal to the
// library; the tests reach it from src.
#include <optional>

#include "orvane/platform/update_card.h"
#include "ostrel/winsys/image.h"
#include "ostrel/winsys/types.h"

namespace orvane::platform::update_card {

namespace ws = ostrel::winsys;

struct CardLayout {
    double scale = 1.0;
    std::int32_t width = 0, height = 0;
    ws::Rect icon, title, subtitle, separator, heading, notes, later, action;
    bool with_notes = false;
};
CardLayout layout_card(const UpdateCardRequest& request, double scale);

enum class CardButton : std::uint8_t { None, Later, Action };
CardButton card_button_at(const CardLayout& layout, ws::Point p);

// The card, premultiplied, clear outside its rounded corners; `notes_scroll`
// pixels of the notes scrolled away.
ws::Image paint_card(const UpdateCardRequest& request, const CardLayout& layout, const std::optional<ws::Image>& icon,
                     CardButton pressed, std::int32_t notes_scroll);
// The card's top-left: centred on the reference rectangle (integer division).
ws::Point card_origin(const CardLayout& layout, const ws::Rect& reference);

struct CalloutLayout {
    double scale = 1.0;
    std::int32_t width = 0, height = 0;
};
CalloutLayout layout_callout(double scale);
ws::Image paint_callout(const UpdateCardTexts& texts, const CalloutLayout& layout);
// 16 px in from the main window's left and bottom.
ws::Point callout_origin(const CalloutLayout& layout, const ws::Rect& host);

// Card and callout threads still running (tests wait for none).
int update_prompt_threads();

}  // namespace orvane::platform::update_card
