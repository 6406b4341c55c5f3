// What every window resize pays for its surfaces on a graph of 50 surfaces:
// placing an aside, closing it and building the presentation; and the host's
// own resize step (the presentation before and after the graph's resize, and
// the presentation it publishes). Beside them the anchor: a bare copy
// of the same graph (placement itself works on one copy).
#include <benchmark/benchmark.h>

#include <string>

#include "orvane/surface/surface_graph.h"
#include "orvane/surface/surface_presentation.h"

namespace {

namespace surface = orvane::surface;

surface::SurfaceNode node(std::string id, surface::SurfaceRole role, surface::SurfaceContent content) {
    surface::SurfaceNode n;
    n.id = std::move(id);
    n.role = role;
    n.content = std::move(content);
    return n;
}

// 10 mains, 30 panel and 5 native asides, 5 floats; expanded, two lanes docked.
surface::SurfaceGraph fifty_surfaces() {
    surface::SurfaceGraph g;
    surface::resize_surface_graph(g, 1280, 0);
    for (int i = 0; i < 10; ++i)
        surface::place_surface(g, node("main-" + std::to_string(i), surface::SurfaceRole::Main,
                                       surface::SurfaceContent::ovapp("app." + std::to_string(i))));
    for (int i = 0; i < 30; ++i)
        surface::place_surface(g, node("panel-" + std::to_string(i), surface::SurfaceRole::Aside,
                                       surface::SurfaceContent::browser("https://site" + std::to_string(i) + ".test/")));
    for (int i = 0; i < 5; ++i)
        surface::place_surface(g, node("native-" + std::to_string(i), surface::SurfaceRole::Aside,
                                       surface::SurfaceContent::declared("terminal", std::to_string(i))));
    for (int i = 0; i < 5; ++i)
        surface::place_surface(g, node("float-" + std::to_string(i), surface::SurfaceRole::Float,
                                       surface::SurfaceContent::ovapp("app.float")));
    return g;
}

void BM_PlaceClosePresent(benchmark::State& state) {
    auto g = fifty_surfaces();
    const auto extra = node("extra", surface::SurfaceRole::Aside, surface::SurfaceContent::browser("https://new.test/"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(surface::place_surface(g, extra));
        benchmark::DoNotOptimize(surface::close_surface(g, "extra"));
        auto presentation = surface::build_surface_presentation(g);
        benchmark::DoNotOptimize(presentation);
    }
    if (g.nodes.size() != 50) state.SkipWithError("the graph did not keep its 50 surfaces");
}
BENCHMARK(BM_PlaceClosePresent);

// The host's resize of the window between two widths, one size class apart.
void BM_HostResize(benchmark::State& state) {
    auto g = fifty_surfaces();
    double width = 1280;
    for (auto _ : state) {
        width = width == 1280 ? 700 : 1280;
        const auto before = surface::build_surface_presentation(g);
        const bool class_changed = surface::resize_surface_graph(g, width, 240);
        const auto after = surface::build_surface_presentation(g);
        benchmark::DoNotOptimize(class_changed || before != after);
        auto published = surface::build_surface_presentation(g);
        benchmark::DoNotOptimize(published);
    }
    if (g.nodes.size() != 50) state.SkipWithError("the graph did not keep its 50 surfaces");
}
BENCHMARK(BM_HostResize);

void BM_CopyGraph(benchmark::State& state) {
    const auto g = fifty_surfaces();
    for (auto _ : state) {
        auto copy = g;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyGraph);

}  // namespace
