/*
 * Divides a page rectangle among docked and overlaid surfaces and works out what is left for the
 * main view and its content. layout_surfaces first lets the placements decide which bars the model
 * keeps, then sorts them and cuts strips one after another from the shrinking rectangle R, so an
 * earlier surface limits the room of a later one. A flush, anchored surface that is no overlay
 * ends this early by taking the page alone.
 */
#include "orvane/windows/chrome/surface_layout.h"

#include <algorithm>
#include <tuple>

#include <orvane/windows/contract_registries.h>

#include "orvane/windows/chrome/chrome_frame.h"
#include "orvane/windows/chrome/drawing.h"
#include "orvane/windows/chrome/panel_registries.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::windows::chrome {
namespace {

bool is_side(std::uint8_t edge) { return edge == kSurfaceEdgeLeft || edge == kSurfaceEdgeRight; }
bool unanchored_overlay(const SurfacePlacement& p) { return p.overlay && !p.anchored; }
bool takes_whole_page(const SurfacePlacement& p) { return !p.overlay && p.flush && p.anchored; }

}  // namespace

// Measures across the edge: width for side surfaces, height for the others. At scale 1, a left
// surface in 1000 pixels may take at most 1000 - 8 - 320 = 672, so a fallback of 380 stands. In
// 300 pixels the subtraction goes negative, the limit becomes 150, and the minimum of 240 gives
// way to it.
std::int32_t surface_extent(const SurfacePlacement& p, const Rect& remaining, std::int32_t fallback) {
    const auto P = scale_by_dpi;
    const bool side = is_side(p.edge);
    const std::int32_t reserve = P(side ? 320 : 240);
    const std::int32_t minimum = P(side ? 240 : 180);
    const std::int64_t d = side ? remaining.width() : remaining.height();
    if (d < 1) return 0;
    std::int64_t limit = d - P(8) - reserve;
    if (limit < 1) limit = d / 2;
    limit = std::max<std::int64_t>(std::min<std::int64_t>({limit, P(700), d}), 1);
    const std::int64_t wish = std::max<std::int64_t>(p.explicit_size ? p.size : fallback, 1);
    // std::clamp needs a lower bound no greater than the upper one, so the minimum is itself cut
    // to the limit.
    return static_cast<std::int32_t>(std::clamp(wish, std::min<std::int64_t>(limit, minimum), limit));
}

Rect grip_rect(const Rect& r) {
    return Rect{r.left, r.top, std::max(r.left, r.right), std::max(r.top, std::min(r.bottom, r.top + scale_by_dpi(38)))};
}

bool has_surface_tabs(const SurfacePlacement& p) {
    return p.content_key.starts_with(kBrowserWebtagPrefix) || !aside_tabs(p.id).empty();
}

ChromeModel layout_model(const ChromeModel& model, const std::vector<SurfacePlacement>& placements) {
    // Tested first, so a whole-page surface decides the bars even when an unanchored overlay is
    // present too.
    if (std::ranges::any_of(placements, takes_whole_page)) return model_without_bars(model, false);
    if (std::ranges::any_of(placements, unanchored_overlay)) return model_without_bars(model, true);
    return model;
}

SurfaceLayout layout_surfaces(const Rect& content, const ChromeModel& model,
                              const std::vector<SurfacePlacement>& placements) {
    const auto P = scale_by_dpi;
    const ChromeModel m = layout_model(model, placements);
    const Rect page = normalised_rect(chrome_layout(content, m).page);

    std::vector<const SurfacePlacement*> sorted;
    for (const auto& p : placements) sorted.push_back(&p);
    // Unanchored overlays go last because they take nothing from R. The id breaks ties, so the
    // result does not depend on the input order unless edge and id are both equal.
    std::ranges::stable_sort(sorted, [](const SurfacePlacement* a, const SurfacePlacement* b) {
        const auto key = [](const SurfacePlacement& p) {
            return std::tuple(unanchored_overlay(p) ? 1 : 0, p.edge > 1, p.edge, std::string_view(p.id));
        };
        return key(*a) < key(*b);
    });

    SurfaceLayout out;
    if (const auto whole = std::ranges::find_if(sorted, [](const auto* p) { return takes_whole_page(*p); });
        whole != sorted.end()) {
        // Only the first match in sorted order gets a slot. The main area collapses to zero height
        // at the top of the page.
        out.slots.push_back(SurfaceSlot{(*whole)->id, (*whole)->content_key, page, std::nullopt, false, Rect{}, false});
        out.main = Rect{page.left, page.top, page.right, page.top};
        out.content = out.main;
        return out;
    }

    Rect R = page;
    for (const auto* pp : sorted) {
        const auto& p = *pp;
        SurfaceSlot slot{p.id, p.content_key, page, std::nullopt, false, Rect{}, p.overlay};
        if (unanchored_overlay(p)) {
            if (is_side(p.edge) && has_surface_tabs(p)) slot.grip = grip_rect(page);
            out.slots.push_back(std::move(slot));
            continue;
        }
        const std::int32_t E = surface_extent(p, R, P(is_side(p.edge) ? 380 : 280));
        Rect strip;
        switch (p.edge) {
            case kSurfaceEdgeLeft:
                // With R from 0 to 1000 and E = 380, the strip is 0 to 380, the splitter 380 to
                // 385, and R then starts at 385. The std::min calls let strip and gap shrink to
                // nothing when R runs out.
                strip = Rect{R.left, R.top, std::min(R.right, R.left + E), R.bottom};
                R.left = std::min(R.right, strip.right + P(5));
                slot.splitter = Rect{strip.right, R.top, R.left, R.bottom};
                break;
            case kSurfaceEdgeRight:
                strip = Rect{std::max(R.left, R.right - E), R.top, R.right, R.bottom};
                R.right = std::max(R.left, strip.left - P(5));
                slot.splitter = Rect{R.right, R.top, strip.left, R.bottom};
                break;
            case kSurfaceEdgeTop:
                strip = Rect{R.left, R.top, R.right, std::min(R.bottom, R.top + E)};
                R.top = std::min(R.bottom, strip.bottom + P(5));
                slot.splitter = Rect{R.left, strip.bottom, R.right, R.top};
                break;
            default: {
                // A surface that is not flush keeps a margin of 8 below it. With R.bottom = 600
                // and E = 280 the strip is 312 to 592 and R ends at 307.
                const std::int32_t bottom = p.flush ? R.bottom : std::max(R.top, R.bottom - P(8));
                strip = Rect{R.left, std::max(R.top, bottom - E), R.right, bottom};
                R.bottom = std::max(R.top, strip.top - P(5));
                slot.splitter = Rect{R.left, R.bottom, R.right, strip.top};
                break;
            }
        }
        strip = normalised_rect(strip);
        slot.splitter = normalised_rect(slot.splitter);
        // An anchored overlay has used up its strip in R by now, yet its slot keeps the whole page
        // as rect and stays undocked.
        if (!p.overlay) {
            slot.rect = strip;
            slot.docked = true;
        }
        if (is_side(p.edge) && has_surface_tabs(p)) slot.grip = grip_rect(slot.rect);
        out.slots.push_back(std::move(slot));
    }

    // Collapsed panels still hold a sliver of 4 at the left or right; top and bottom ones take no
    // room.
    for (const auto& [id, edge] : collapsed_panels()) {
        if (edge == kSurfaceEdgeLeft) R.left += P(4);
        else if (edge == kSurfaceEdgeRight || edge > 3) R.right -= P(4);
    }
    out.main = normalised_rect(R);
    // Uses the adjusted model m, so a bar removed by layout_model takes no space here either.
    const auto split = navigation_bar_split(out.main, m.nav_bar);
    out.content = split.bar ? split.rest : out.main;
    return out;
}

}  // namespace orvane::windows::chrome
