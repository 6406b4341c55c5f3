#pragma once
// Small windows and an animation laid over surface windows: the round close
// button in a surface's top-right corner, the drill-back button in the
// top-left corner of a surface that covers a narrow host window, the surface
// interaction settings (close button, dismissal by an outside click, modality
// that disables the owner), and the navigation slide.
//
// Threads: any thread unless said. Button windows live on the thread of the
// surface window that owns them; creation and destruction are posted there.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ostrel/winsys/image.h>

#include <orvane/windows/host_backend.h>

namespace orvane::windows {

inline constexpr std::string_view kSurfaceCloseClass = "OrvaneSurfaceClose";
inline constexpr std::string_view kDrillBackClass = "OrvaneDrillBack";

struct SurfaceInteraction {
    std::uint64_t owner_disabled = 0;  // used as a boolean
    WindowHandle owner_window = WindowHandle::Null;
    bool dismiss_on_outside = false;
    friend bool operator==(const SurfaceInteraction&, const SurfaceInteraction&) = default;
};

std::optional<SurfaceInteraction> surface_interaction(std::string_view webtag);
BackendResult configure_surface_interaction(std::string_view webtag, bool close_button, bool dismiss_on_outside,
                                            bool modal);
// Destroys the webtag's close button and drops its interaction; an owner held
// disabled by it is enabled again once no modal surface holds it.
void remove_surface_interaction(std::string_view webtag);

// A button press in `pressed`: every float that an outside click dismisses and
// whose window neither is nor contains `pressed` is closed through its
// surface's close handler, on a thread of its own. Gives the webtags closed.
std::vector<std::string> dismiss_floats_outside(WindowHandle pressed);

// The webtag's close button window while it exists.
std::optional<WindowHandle> surface_close_button(std::string_view webtag);

// On the covering window's thread: the drill-back button in its top-left corner.
void create_drill_back_button(std::string webtag, WindowHandle covering);

// A dark translucent disc of `size` pixels with a white anti-aliased glyph
// (polylines in unit coordinates), premultiplied.
struct GlyphPoint {
    double x = 0;
    double y = 0;
};
using GlyphPolyline = std::vector<GlyphPoint>;
ostrel::winsys::Image round_glyph_image(std::int32_t size, std::uint8_t disc_alpha,
                                        const std::vector<GlyphPolyline>& glyph);
ostrel::winsys::Image close_button_image(std::int32_t size);
ostrel::winsys::Image drill_back_button_image(std::int32_t size);

// ---- the navigation slide

// Where a prepared slide paints: the overlay's position, the distance it
// travels and its height.
struct NavSlideGeometry {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t distance = 0;
    std::int32_t height = 0;
    bool direction_flag = false;
};

// What the shell runtime does for a slide: capture the old page into the
// window's overlay, paint the overlay at an offset, and take it away.
class NavSlideHost {
public:
    virtual ~NavSlideHost() = default;
    // The slide's geometry; none when it could not be prepared (the change
    // then goes without one).
    virtual std::optional<NavSlideGeometry> prepare(WindowHandle window, std::uint8_t direction) = 0;
    virtual void paint(WindowHandle window, std::int32_t offset, std::int32_t x, std::int32_t y,
                       std::int32_t distance, std::int32_t height) = 0;
    virtual void finish(WindowHandle window) = 0;
};
// Installed by the shell runtime; without one no slide is shown.
void install_nav_slide_host(std::shared_ptr<NavSlideHost> host);

// Where a slide stands at `elapsed_ms` of its 300 ms curve (smoothstep).
std::int32_t nav_slide_offset(double distance, double elapsed_ms, bool direction_flag);

// Operation 30: presents the webtag in the current host window, with the old
// page sliding away over the new one when `direction` is not 0.
BackendResult navigate_with_slide(std::string_view webtag, std::string_view title, bool activate,
                                  std::uint8_t direction);

}  // namespace orvane::windows
