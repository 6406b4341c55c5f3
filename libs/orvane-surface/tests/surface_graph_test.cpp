// The graph as operation scripts: each step runs one operation, and its
// result and the state after it are compared as text.
#include "orvane/surface/surface_graph.h"

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graph_nodes.h"
#include "orvane/surface/surface_lanes.h"

namespace orvane::surface {
namespace {

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::string opt(const std::optional<std::string>& v) { return v ? *v : "-"; }

using test::node_of;

// "panel <id>" a URL surface; "native <id>" a declared one; "browser <id> <url>".
SurfaceContent content_of(const std::vector<std::string>& w, std::size_t at) {
    const auto& kind = w[at];
    if (kind == "native") return SurfaceContent::declared("terminal", w[at + 1]);
    if (kind == "browser") return SurfaceContent::browser(w[at + 2]);
    if (kind == "app") return SurfaceContent::ovapp(w[at + 1]);
    return SurfaceContent::url("https://panel.test/" + w[at + 1], "Panel " + w[at + 1]);
}

std::string place_text(const PlaceResult& r) {
    static const char* roles[] = {"main", "aside", "float"};
    return r.id + " " + roles[std::to_underlying(r.role)] + " " + std::to_string(std::to_underlying(r.outcome)) +
           (r.overlay ? " overlay" : "");
}

// Runs one operation and describes its result.
std::string run(SurfaceGraph& g, const std::string& op) {
    const auto w = words(op);
    const auto& verb = w[0];
    if (verb == "main") {  // main <id> [content...]: place and activate
        const auto n = node_of(w[1], SurfaceRole::Main, w.size() > 2 ? content_of(w, 2) : SurfaceContent::ovapp(w[1]));
        const auto r = place_surface(g, n);
        activate_main_surface(g, w[1]);
        return place_text(r);
    }
    if (verb == "aside") {  // aside <kind> <id> [url] [edge]
        auto n = node_of(w[2], SurfaceRole::Aside, content_of(w, 1));
        const auto edge_at = w[1] == "browser" ? 4u : 3u;
        if (w.size() > edge_at) {
            const auto edge = parse_surface_anchor(w[edge_at]);
            if (!edge) return to_string(edge.error());
            n.edge = *edge;
        }
        return place_text(place_surface(g, n));
    }
    if (verb == "float") {  // float <id> [modal]: place and show
        auto n = node_of(w[1], SurfaceRole::Float, SurfaceContent::ovapp("f"));
        n.float_spec = FloatSpec{};
        n.float_spec->modal = w.size() > 2;
        const auto r = place_surface(g, n);
        show_surface(g, w[1]);
        return place_text(r);
    }
    if (verb == "close") {
        const auto r = close_surface(g, w[1]);
        if (!r) return r.error().kind == CloseError::Kind::RootMain ? "root" : "not found";
        std::string out;
        for (const auto& id : *r) out += (out.empty() ? "" : ",") + id;
        return out;
    }
    const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    if (verb == "hide") return flag(hide_surface(g, w[1]));
    if (verb == "show") return flag(show_surface(g, w[1]));
    if (verb == "focus") return flag(focus_surface(g, w[1]));
    if (verb == "activate") return flag(activate_main_surface(g, w[1]));
    if (verb == "collapse") return flag(set_layer_collapsed(g, *parse_aside_layer(w[1]), true));
    if (verb == "expand") return flag(set_layer_collapsed(g, *parse_aside_layer(w[1]), false));
    if (verb == "reveal") return flag(reveal_layer(g, *parse_aside_layer(w[1])));
    if (verb == "maximize") return flag(set_aside_layer_maximized(g, *parse_aside_layer(w[1]), true));
    if (verb == "resize") {  // resize <width> <reserved>
        const bool changed = resize_surface_graph(g, std::stod(w[1]), std::stod(w[2]));
        static const char* classes[] = {"compact", "medium", "expanded"};
        return std::string(classes[std::to_underlying(g.size_class)]) + (changed ? " changed" : "");
    }
    if (verb == "unroot") {  // a graph whose caller never kept a root main
        g.root_main.reset();
        return "";
    }
    ADD_FAILURE() << "unknown operation " << op;
    return {};
}

// The state after a step: current main, focus, overlay aside, generation and
// the active aside of each lane that docks, in lane order.
std::string state_of(const SurfaceGraph& g) {
    std::string docked;
    for (const auto& lane : fitted_aside_lanes(g))
        if (lane.shown && g.size_class != WindowSizeClass::Compact) docked += (docked.empty() ? "" : ",") + *lane.active;
    return "cur=" + opt(g.current_main) + " focus=" + opt(g.focused) + " ovl=" + opt(g.overlay_aside) +
           " gen=" + std::to_string(g.generation) + " docked=" + (docked.empty() ? "-" : docked);
}

struct Step {
    const char* op;
    const char* result;
    const char* state;  // empty: not checked
};

void play(const char* name, const std::vector<Step>& script, SurfaceGraph g = {}) {
    SCOPED_TRACE(name);
    for (const auto& step : script) {
        SCOPED_TRACE(step.op);
        EXPECT_EQ(run(g, step.op), step.result);
        if (*step.state) {
            EXPECT_EQ(state_of(g), step.state);
        }
    }
}

TEST(SurfaceGraphScripts, PlaceWithEachOutcome) {
    play("aside without main, docking, compact",
         {
             {"aside panel a0", "a0 main 1", "cur=a0 focus=a0 ovl=- gen=1 docked=-"},
             {"aside panel a1", "a1 aside 0", "cur=a0 focus=a1 ovl=- gen=2 docked=a1"},
             {"aside panel a2", "a2 aside 4", "cur=a0 focus=a2 ovl=- gen=3 docked=a2"},
             {"aside panel a1", "a1 aside 4", "cur=a0 focus=a1 ovl=- gen=4 docked=a1"},
             // The most recently focused layer takes medium's one lane.
             {"aside native n1", "n1 aside 0", "cur=a0 focus=n1 ovl=- gen=5 docked=n1"},
             {"resize 500 0", "compact changed", "cur=a0 focus=n1 ovl=- gen=5 docked=-"},
             {"aside panel a3", "a3 aside 3 overlay", "cur=a0 focus=a3 ovl=a3 gen=6 docked=-"},
         });
    play("root main keeps its role",
         {
             {"main m", "m main 0", "cur=m focus=m ovl=- gen=1 docked=-"},
             {"main m2", "m2 main 0", "cur=m2 focus=m ovl=- gen=3 docked=-"},
             {"aside panel m", "m main 1", "cur=m focus=m ovl=- gen=4 docked=-"},
             {"aside panel m2", "m2 aside 0", "cur=m focus=m2 ovl=- gen=5 docked=m2"},
         });
    play("browser pages arbitrate by key",
         {
             {"main m", "m main 0", ""},
             {"aside browser b1 HTTPS://Example.COM:443/p?q", "b1 aside 0", ""},
             {"hide b1", "true", "cur=m focus=m ovl=- gen=2 docked=-"},
             {"aside browser b2 https://example.com/p?q", "b1 aside 4", "cur=m focus=b1 ovl=- gen=3 docked=b1"},
             {"aside browser b3 https://example.com/P?q", "b3 aside 4", "cur=m focus=b3 ovl=- gen=4 docked=b3"},
             {"resize 700 200", "medium", ""},
             {"aside browser b5 https://other.test/", "b5 aside 4 overlay", "cur=m focus=b5 ovl=b5 gen=5 docked=-"},
             {"aside browser b4 https://example.com/p?q#f", "b4 aside 4 overlay", ""},
         });
}

TEST(SurfaceGraphScripts, DockingFollowsWidthAndHysteresis) {
    play("medium: one panel fits in 600 of 700, not in 580",
         {
             {"main m", "m main 0", ""},
             {"aside panel p", "p aside 0", "cur=m focus=p ovl=- gen=2 docked=p"},
             {"resize 700 120", "medium", "cur=m focus=p ovl=- gen=2 docked=-"},
             {"show p", "true", "cur=m focus=p ovl=p gen=2 docked=-"},
             {"resize 700 0", "medium", "cur=m focus=p ovl=- gen=2 docked=p"},
             {"aside panel q", "q aside 4", "cur=m focus=q ovl=- gen=3 docked=q"},
         });
    play("expanded: two lanes from 840 available; hysteresis at 840 and 600",
         {
             {"main m", "m main 0", ""},
             {"resize 900 0", "expanded changed", ""},
             {"aside panel p", "p aside 0", ""},
             {"aside native n", "n aside 0", "cur=m focus=n ovl=- gen=3 docked=n,p"},
             {"resize 830 0", "expanded", "cur=m focus=n ovl=- gen=3 docked=n"},
             {"show p", "true", "cur=m focus=p ovl=- gen=3 docked=p"},
             {"resize 840 0", "expanded", "cur=m focus=p ovl=- gen=3 docked=p,n"},
             {"resize 816 0", "medium changed", "cur=m focus=p ovl=- gen=3 docked=p"},
             {"resize 600 0", "medium", "cur=m focus=p ovl=- gen=3 docked=p"},
             {"resize 590 0", "medium", "cur=m focus=p ovl=- gen=3 docked=-"},
             {"resize 576 0", "compact changed", "cur=m focus=p ovl=- gen=3 docked=-"},
             {"resize 900 0", "expanded changed", "cur=m focus=p ovl=- gen=3 docked=p,n"},
         });
    play("a top lane docks without width, within the lane limit",
         {
             {"main m", "m main 0", ""},
             {"resize 900 300", "expanded changed", ""},
             {"aside panel p", "p aside 0", "cur=m focus=p ovl=- gen=2 docked=p"},
             {"aside native n top", "n aside 0", "cur=m focus=n ovl=- gen=3 docked=n,p"},
             {"resize 700 0", "medium changed", "cur=m focus=n ovl=- gen=3 docked=n"},
         });
}

TEST(SurfaceGraphScripts, CloseHideShowFocus) {
    play("close picks the next main, else the one before",
         {
             {"main m1", "m1 main 0", ""},
             {"main m2", "m2 main 0", ""},
             {"main m3", "m3 main 0", ""},
             {"activate m2", "true", "cur=m2 focus=m1 ovl=- gen=6 docked=-"},
             {"close m2", "m2", "cur=m3 focus=m1 ovl=- gen=7 docked=-"},
             {"close m3", "m3", "cur=m1 focus=m1 ovl=- gen=8 docked=-"},
             {"close m1", "root", "cur=m1 focus=m1 ovl=- gen=8 docked=-"},
             {"close nope", "not found", "cur=m1 focus=m1 ovl=- gen=8 docked=-"},
         });
    play("the last main takes every aside with it",
         {
             {"main m", "m main 0", ""},
             {"aside panel a", "a aside 0", ""},
             {"aside native n", "n aside 0", ""},
             {"unroot", "", ""},
             {"close m", "m,a,n", "cur=- focus=- ovl=- gen=4 docked=-"},
         });
    play("a modal float gives the focus back",
         {
             {"main m", "m main 0", ""},
             {"aside panel a", "a aside 0", ""},
             {"float f modal", "f float 0", "cur=m focus=f ovl=- gen=3 docked=a"},
             {"focus m", "true", ""},
             {"close f", "f", "cur=m focus=a ovl=- gen=4 docked=a"},
         });
    play("a modal float over nothing falls back to the current main",
         {
             {"float f modal", "f float 0", "cur=- focus=f ovl=- gen=1 docked=-"},
             {"main m", "m main 0", "cur=m focus=f ovl=- gen=2 docked=-"},
             {"close f", "f", "cur=m focus=m ovl=- gen=3 docked=-"},
         });
    play("hide refocuses within the layer, never bumps the generation",
         {
             {"main m", "m main 0", ""},
             {"aside panel a1", "a1 aside 0", ""},
             {"aside panel a2", "a2 aside 4", ""},
             {"aside native n", "n aside 0", "cur=m focus=n ovl=- gen=4 docked=n"},
             {"focus a2", "true", "cur=m focus=a2 ovl=- gen=4 docked=a2"},
             {"hide a2", "true", "cur=m focus=a1 ovl=- gen=4 docked=a1"},
             {"hide a1", "true", "cur=m focus=m ovl=- gen=4 docked=n"},
             {"hide m", "false", ""},
             {"hide n", "true", "cur=m focus=m ovl=- gen=4 docked=-"},
             {"show a2", "true", "cur=m focus=a2 ovl=- gen=4 docked=a2"},
             {"close a2", "a2", "cur=m focus=m ovl=- gen=5 docked=-"},
         });
    play("closing the overlay aside hands the overlay to an undocked focus",
         {
             {"main m", "m main 0", ""},
             {"resize 500 0", "compact changed", ""},
             {"aside native n1", "n1 aside 3 overlay", ""},
             {"aside native n2", "n2 aside 3 overlay", "cur=m focus=n2 ovl=n2 gen=3 docked=-"},
             {"focus n1", "true", ""},
             {"close n2", "n2", "cur=m focus=n1 ovl=n1 gen=4 docked=-"},
             {"focus m", "true", ""},
             {"close n1", "n1", "cur=m focus=m ovl=- gen=5 docked=-"},
         });
}

TEST(SurfaceGraphScripts, CollapseRevealAndMaximize) {
    play("collapse and reveal",
         {
             {"main m", "m main 0", ""},
             {"aside panel p", "p aside 0", ""},
             {"collapse panel", "true", "cur=m focus=p ovl=- gen=2 docked=-"},
             {"collapse panel", "false", ""},
             {"reveal panel", "true", "cur=m focus=p ovl=- gen=2 docked=p"},
             {"reveal panel", "false", ""},
             {"resize 700 120", "medium", ""},
             {"collapse panel", "true", ""},
             {"reveal panel", "true", "cur=m focus=p ovl=p gen=3 docked=-"},
             {"collapse panel", "true", "cur=m focus=p ovl=- gen=3 docked=-"},
             {"focus p", "true", "cur=m focus=p ovl=- gen=3 docked=-"},
         });
    play("a maximised lane ends when another main shows",
         {
             {"main m1", "m1 main 0", ""},
             {"main m2", "m2 main 0", ""},
             {"aside native n", "n aside 0", "cur=m2 focus=n ovl=- gen=4 docked=n"},
             {"maximize native", "true", ""},
             {"maximize panel", "false", ""},
             {"activate m2", "true", "cur=m2 focus=n ovl=- gen=5 docked=n"},
             {"activate m2", "true", "cur=m2 focus=n ovl=- gen=5 docked=n"},
             {"maximize native", "true", ""},
             {"collapse native", "true", ""},
             {"activate m1", "true", "cur=m1 focus=n ovl=- gen=6 docked=-"},
         });
}

TEST(SurfaceGraph, RecordsSurviveReplacementOfTheSameContent) {
    SurfaceGraph g;
    SurfaceRecord record = surface_content_label(SurfaceContent::ovapp("app.mail"));
    record.renamable = true;
    record.closable = true;
    ASSERT_TRUE(install_main_surface(g, node_of("m", SurfaceRole::Main, SurfaceContent::ovapp("app.mail")), record));
    ASSERT_TRUE(set_surface_custom_title(g, "m", "  Inbox "));
    EXPECT_EQ(g.records.at("m").custom_title, "Inbox");

    place_surface(g, node_of("m", SurfaceRole::Main, SurfaceContent::ovapp("app.mail")));
    EXPECT_EQ(g.records.at("m").custom_title, "Inbox");
    const auto snapshot = surface_graph_snapshot(g);
    ASSERT_EQ(snapshot.entries.size(), 1u);
    EXPECT_EQ(snapshot.entries[0].label, "Inbox");
    EXPECT_TRUE(snapshot.entries[0].custom_named);
    EXPECT_TRUE(snapshot.entries[0].is_root);
    EXPECT_FALSE(snapshot.entries[0].closable);  // the root main, whatever its record says

    place_surface(g, node_of("m", SurfaceRole::Main, SurfaceContent::ovapp("app.mail", "/inbox")));
    EXPECT_EQ(g.records.at("m"), surface_content_label(SurfaceContent::ovapp("app.mail", "/inbox")));
    EXPECT_FALSE(set_surface_custom_title(g, "m", "Again"));  // the default record is not renamable

    const auto gen = g.generation;
    EXPECT_FALSE(set_surface_title(g, "m", " app.mail "));
    EXPECT_TRUE(set_surface_title(g, "m", "Mail"));
    EXPECT_TRUE(set_surface_title(g, "m", "   "));
    EXPECT_EQ(g.records.at("m").title, std::nullopt);
    EXPECT_FALSE(set_surface_title(g, "nope", "x"));
    EXPECT_EQ(g.generation, gen + 2);

    EXPECT_EQ(install_main_surface(g, node_of("a", SurfaceRole::Aside, SurfaceContent::ovapp("a")), {}).error(),
              (InstallMainError{InstallMainError::Kind::NotMain, "a"}));
    EXPECT_TRUE(app_main_surface_record(SurfaceContent::ovapp("app.mail")).closable);
    EXPECT_FALSE(surface_content_label(SurfaceContent::ovapp("app.mail")).closable);
    EXPECT_EQ(find_surface_node(g, "a"), nullptr);
}

TEST(SurfaceGraph, WordsAndLookups) {
    EXPECT_EQ(parse_surface_anchor(" leading "), SurfaceEdge::Left);
    EXPECT_EQ(parse_surface_anchor("trailing"), SurfaceEdge::Right);
    EXPECT_EQ(parse_surface_anchor(" middle ").error(), (AnchorError{AnchorError::Kind::UnknownEdge, "middle"}));
    EXPECT_EQ(to_string(parse_surface_anchor("middle").error()), "unknown surface edge: middle");
    EXPECT_EQ(parse_aside_layer("browser"), AsideLayer::Panel);
    EXPECT_EQ(parse_aside_layer("native"), AsideLayer::Native);
    EXPECT_EQ(parse_aside_layer("side"), std::nullopt);

    SurfaceGraph g;
    place_surface(g, node_of("m", SurfaceRole::Main, SurfaceContent::ovapp("m")));
    place_surface(g, node_of("b", SurfaceRole::Aside, SurfaceContent::browser(std::nullopt)));
    EXPECT_EQ(surface_role_of(g, "b"), 1);
    EXPECT_EQ(surface_role_of(g, "x"), kAbsentRole);
    EXPECT_EQ(browser_content_url(*find_surface_node(g, "b")), std::nullopt);
    EXPECT_EQ(declared_surface_of(SurfaceContent::declared("term", "k")), (DeclaredSurfaceName{"term", "k"}));
    EXPECT_TRUE(layer_has_aside(g, AsideLayer::Panel));
    EXPECT_FALSE(layer_has_aside(g, AsideLayer::Native));
    set_reserved_width(g, 5000.0);
    EXPECT_EQ(g.reserved_width, g.window_width);
    set_reserved_width(g, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(g.reserved_width, 0.0);
}

}  // namespace
}  // namespace orvane::surface
