#include "orvane/surface/surface_presentation.h"

#include <utility>

namespace orvane::surface {

SurfacePresentation build_surface_presentation(const SurfaceGraph& graph) {
    SurfacePresentation p;
    const auto cls = graph.size_class;
    bool any_aside = false;
    std::vector<std::string> visible_asides;
    for (const auto& n : graph.nodes) {
        switch (n.role) {
            case SurfaceRole::Main: p.main_ids.push_back(n.id); break;
            case SurfaceRole::Aside:
                any_aside = true;
                if (n.hidden) break;
                visible_asides.push_back(n.id);
                p.asides.push_back({n.width, n.id, n.edge, {}});
                break;
            case SurfaceRole::Float:
                if (n.hidden) break;
                if (n.float_spec)
                    p.floats.push_back({n.id, n.float_spec->anchor, n.float_spec->close_button, n.float_spec->modal,
                                        n.float_spec->light_dismiss});
                else
                    p.floats.push_back({n.id, std::nullopt, false, false, false});
                break;
        }
    }
    if (!p.main_ids.empty()) p.current_main = graph.current_main ? graph.current_main : p.main_ids.front();
    p.main_switcher = p.main_ids.size() < 2 || cls == WindowSizeClass::Compact ? 0
                      : cls == WindowSizeClass::Expanded                       ? 1
                                                                               : 2;
    p.aside_mode = !any_aside                          ? 0
                   : cls == WindowSizeClass::Compact   ? 3
                   : cls == WindowSizeClass::Medium    ? 2
                                                       : 1;
    if (!p.main_ids.empty()) {
        const auto single_or_tabs = [&](std::vector<std::string> ids) {
            MainLayout l;
            if (ids.size() == 1) {
                l.id = ids.front();
            } else {
                l.kind = MainLayout::Kind::Tabs;
                l.id = *p.current_main;
                l.tabs = std::move(ids);
            }
            return l;
        };
        if (cls == WindowSizeClass::Compact) {
            auto ids = p.main_ids;
            ids.insert(ids.end(), visible_asides.begin(), visible_asides.end());
            p.main_layout = single_or_tabs(std::move(ids));
        } else if (visible_asides.empty()) {
            p.main_layout = single_or_tabs(p.main_ids);
        } else {
            MainLayout split;
            split.kind = MainLayout::Kind::Split;
            split.panes.push_back(single_or_tabs(p.main_ids));
            for (const auto& id : visible_asides) {
                MainLayout pane;
                pane.id = id;
                split.panes.push_back(std::move(pane));
            }
            split.weights.assign(split.panes.size(), 1.0 / static_cast<double>(split.panes.size()));
            p.main_layout = std::move(split);
        }
    }
    p.lanes = marked_aside_lanes(graph);
    p.snapshot = surface_graph_snapshot(graph);
    p.size_class = cls;
    return p;
}

}  // namespace orvane::surface
