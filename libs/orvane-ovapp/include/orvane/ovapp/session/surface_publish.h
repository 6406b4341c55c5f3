#pragma once
// Publishing a window's surfaces: every change of a surface graph ends with
// publish_app_surfaces, which stamps the graph's presentation with a fresh
// revision and hands it to the platform surface layer. That layer holds one
// presentation, the latest it took from any app, and drops a publication
// older than the last it took from the same app (equal revisions replace;
// revision 0 after a wrap-around always replaces; another app's counter
// never decides); a
// publication it takes is applied to the registered surface windows (as
// window commands) and passed to the installed surface presenter.
// Afterwards, whatever the layer did, publishing sends onShow / onHide to the
// current page of an app whose main surface became suppressed or was
// restored, and reports a change of the main surface to the main-change
// handler unless the state's main-changed flag is set.
//
// Until the window host presents window surface presentations itself, the
// presenter slot and the window-command sink are empty and nothing is shown;
// the held presentation still follows every publication.
//
// Threads: any thread. publish_app_surfaces takes the graph lock, then the
// layer's lock, then the surface-window registry lock, each released before
// the next; handlers run with no lock held. Page lifecycle work runs as a
// detached task on the shared runtime.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/ovapp/session/surface_graph.h"
#include "orvane/ovapp/session/surface_state.h"
#include "orvane/surface/surface_presentation.h"

namespace orvane::ovapp {

// The presentation the platform layer holds; none before the first.
std::optional<surface::SurfacePresentation> held_surface_presentation();

// Receives every presentation the platform layer takes.
using SurfacePresenter = std::function<void(const surface::SurfacePresentation& presentation)>;
void install_surface_presenter(SurfacePresenter presenter);

// What a registered surface window is told after a presentation was taken.
struct SurfaceWindowCommand {
    enum class Kind : std::uint8_t { Main, Background, Aside, Float, AsidePanel };
    Kind kind = Kind::Main;
    std::string window_key{};  // empty for AsidePanel
    std::string surface_id{};  // AsidePanel: the selected aside, if any
    std::uint8_t edge = kEdgeNone;
    std::optional<double> width{};  // Aside: the width it asks for
    bool selected = false;
    std::vector<std::string> asides{};  // AsidePanel: the aside surfaces in order
    std::uint64_t revision = 0;
    friend bool operator==(const SurfaceWindowCommand&, const SurfaceWindowCommand&) = default;
};
using SurfaceWindowCommandSink = std::function<void(const SurfaceWindowCommand& command)>;
void install_surface_window_command_sink(SurfaceWindowCommandSink sink);

// Called with (previous main, new main) when the presentation's main changed.
using MainSurfaceChangeHandler =
    std::function<void(const std::optional<std::string>& previous, const std::optional<std::string>& next)>;
// The first installation wins; false for a later one.
bool install_main_surface_change_handler(MainSurfaceChangeHandler handler);

// The step of the platform layer: takes `presentation` of the app (the
// surface state's id) unless it took a newer one from that app (see the file
// comment); whether it took it.
bool offer_platform_presentation(std::string_view app_id, const surface::SurfacePresentation& presentation);

// Every surface the presentation shows: the mains, the visible asides and
// floats, in that order.
std::vector<std::string> shown_surface_ids(const surface::SurfacePresentation& presentation);

// The visible asides that a shown lane lists, in node order: an aside whose
// lane does not fit the window's width is not on screen.
std::vector<std::string> on_screen_aside_ids(const surface::SurfacePresentation& presentation);

}  // namespace orvane::ovapp
