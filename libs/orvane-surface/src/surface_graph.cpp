/*
 * Keeps the node list in step with the state that names nodes by id or layer: root and current
 * main, focus, the focus-return stack, lane order, collapse and overlay. Insertions and
 * replacements run through upsert_surface_node, closes through remove_surface_node; the public
 * functions wrap these two and then settle records, overlay, maximised layer and generation.
 * Whether an aside docks is not stored but asked of the lane functions, so overlay decisions come
 * after the focus, collapse or width change that can alter the answer.
 */
#include "orvane/surface/surface_graph.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/surface/surface_lanes.h"
#include "orvane/surface/url_key.h"

namespace orvane::surface {
namespace {

// The pointer goes into the node vector, so it holds only until a node is added or removed.
SurfaceNode* find_mut(SurfaceGraph& g, std::string_view id) {
    const auto it = std::ranges::find(g.nodes, id, &SurfaceNode::id);
    return it == g.nodes.end() ? nullptr : &*it;
}

bool is_aside(const SurfaceNode& n) { return n.role == SurfaceRole::Aside; }
// A float without a spec counts as non-modal and never gets a focus_return entry.
bool is_modal(const SurfaceNode& n) { return n.role == SurfaceRole::Float && n.float_spec && n.float_spec->modal; }
bool is_visible_aside(const SurfaceGraph& g, std::string_view id, AsideLayer layer) {
    const auto* n = find_surface_node(g, id);
    return n && is_aside(*n) && !n->hidden && layer_of(n->content) == layer;
}
bool has_main(const SurfaceGraph& g) {
    return std::ranges::any_of(g.nodes, [](const SurfaceNode& n) { return n.role == SurfaceRole::Main; });
}

// Keeps the list free of duplicates: moving A in [A, B, C] gives [B, C, A]. The value must not be
// a reference into the list itself, since the erase shifts elements before the push reads it.
template <class T>
void move_to_end(std::vector<T>& list, const T& value) {
    std::erase(list, value);
    list.push_back(value);
}

// Moves only current_main. Focus, overlay and maximised layer stay as they are;
// activate_main_surface and show_surface deal with the last two. An unknown id has role 3 and is
// refused like an aside.
bool select_main_surface(SurfaceGraph& g, std::string_view id) {
    if (surface_role_of(g, id) != std::to_underlying(SurfaceRole::Main)) return false;
    g.current_main = std::string(id);
    return true;
}

// Using an aside also reopens its collapsed layer, and puts that layer at the end of layer_order,
// which makes its lane the first one.
void touch_aside(SurfaceGraph& g, const std::string& id, AsideLayer layer) {
    move_to_end(g.layer_order, layer);
    std::erase(g.collapsed_layers, layer);
    move_to_end(g.aside_recency, id);
}

// Repairs root and current main after the node list changed; ids that still name a main are kept.
// Inserting main "a" into an empty graph makes it root, current and focused, while a later main
// "b" changes none of the three. A focus that is set is left alone, even when it names another
// surface.
void normalize_surface_graph(SurfaceGraph& g) {
    const auto first = std::ranges::find(g.nodes, SurfaceRole::Main, &SurfaceNode::role);
    const std::optional<std::string> first_main =
        first == g.nodes.end() ? std::nullopt : std::optional<std::string>(first->id);
    const auto names_main = [&](const std::optional<std::string>& id) {
        return id && surface_role_of(g, *id) == std::to_underlying(SurfaceRole::Main);
    };
    if (!names_main(g.root_main)) g.root_main = first_main;
    if (!names_main(g.current_main)) {
        g.current_main = first_main;
        if (!g.focused) g.focused = first_main;
    }
    // Reached without a focus when the graph has no main, for example when a float is the first
    // surface: the last node then takes the focus.
    if (!g.focused && !g.nodes.empty()) g.focused = g.nodes.back().id;
}

// Hidden asides still count, so hiding the last visible aside of a layer loses neither its place
// in the order nor its collapsed state.
void prune_aside_order(SurfaceGraph& g) {
    std::erase_if(g.layer_order, [&](AsideLayer l) { return !layer_has_aside(g, l); });
    std::erase_if(g.collapsed_layers, [&](AsideLayer l) { return !layer_has_aside(g, l); });
    std::erase_if(g.aside_recency, [&](const std::string& id) {
        const auto* n = find_surface_node(g, id);
        return !n || !is_aside(*n);
    });
}

void upsert_surface_node(SurfaceGraph& g, SurfaceNode node) {
    // The root main cannot change role, so such a node is dropped without a result. place_surface
    // tests the same condition beforehand in order to report KeptMain.
    if (is_root_main(g, node.id) && node.role != SurfaceRole::Main) return;
    SurfaceNode* old = find_mut(g, node.id);
    const bool old_modal = old && is_modal(*old);
    // Keeps focus_return at one entry per open modal float. A float that stops being modal gives
    // up an entry without moving the focus, one that becomes modal saves the present focus, and
    // replacing a modal float by a modal one does neither.
    if (!is_modal(node) && old_modal && !g.focus_return.empty()) g.focus_return.pop_back();
    if (is_modal(node) && !old_modal) g.focus_return.push_back(g.focused);
    const bool old_aside = old && is_aside(*old);
    // Role and layer of the old node are read now because the assignment below overwrites it, and
    // those of the new one because it is moved from. The Panel default is never used: old_layer
    // matters only when old_aside is true.
    const AsideLayer old_layer = old ? layer_of(old->content) : AsideLayer::Panel;
    const std::string id = node.id;
    const bool new_aside = is_aside(node);
    const AsideLayer new_layer = layer_of(node.content);
    if (old) *old = std::move(node);
    else g.nodes.push_back(std::move(node));
    if (old_aside) {
        if (new_aside && new_layer == old_layer) {
            touch_aside(g, id, new_layer);
            normalize_surface_graph(g);
            return;
        }
        // The aside changed layer or role. Its former layer leaves the order only if no other
        // aside is left in it.
        if (!layer_has_aside(g, old_layer)) std::erase(g.layer_order, old_layer);
    }
    if (new_aside) touch_aside(g, id, new_layer);
    normalize_surface_graph(g);
}

void drop_orphan_records(SurfaceGraph& g) {
    std::erase_if(g.records, [&](const auto& entry) { return !find_surface_node(g, entry.first); });
}

// Tells whether a lane really was maximised, not just whether a layer was stored, so that callers
// raise the generation only for a visible change. The lanes must be computed before the reset,
// which would remove the mark.
bool clear_maximized(SurfaceGraph& g) {
    if (!g.maximized_layer) return false;
    const auto lanes = marked_aside_lanes(g);
    g.maximized_layer.reset();
    return std::ranges::any_of(lanes, &AsideLane::maximized);
}

// The most recently focused other visible aside of `layer`.
std::optional<std::string> recent_aside(const SurfaceGraph& g, AsideLayer layer, std::string_view except) {
    // Walks from the newest entry back. Each id is checked against the node list, so an entry
    // whose node is gone, hidden, in another layer or no longer an aside is skipped.
    for (auto it = g.aside_recency.rbegin(); it != g.aside_recency.rend(); ++it)
        if (*it != except && is_visible_aside(g, *it, layer)) return *it;
    return std::nullopt;
}

// After the overlay aside went away: the focused aside takes over when it is undocked.
std::optional<std::string> overlay_successor(const SurfaceGraph& g) {
    if (!g.focused) return std::nullopt;
    const auto* n = find_surface_node(g, *g.focused);
    if (n && is_aside(*n) && surface_is_undocked(g, *g.focused)) return g.focused;
    return std::nullopt;
}

// Both errors are found before anything is changed. After that the order matters: current main
// first, then the asides that go with the last main, then the focus, which may fall back to
// either, and last the pruning of the order lists.
std::expected<std::vector<std::string>, CloseError> remove_surface_node(SurfaceGraph& g, std::string_view id) {
    if (is_root_main(g, id)) return std::unexpected(CloseError{CloseError::Kind::RootMain, std::string(id)});
    const auto it = std::ranges::find(g.nodes, id, &SurfaceNode::id);
    if (it == g.nodes.end()) return std::unexpected(CloseError{CloseError::Kind::NotFound, std::string(id)});
    const auto pos = static_cast<std::size_t>(it - g.nodes.begin());
    // The node is moved out before the erase because its id, role and content are still needed.
    // The id parameter is not read from here on, as it may be a view into the erased node.
    const SurfaceNode removed = std::move(*it);
    g.nodes.erase(it);
    std::vector<std::string> closed{removed.id};

    if (g.current_main == removed.id) {
        std::optional<std::string> successor;
        // After the erase, pos is the index of the next node, so the nearest following main is
        // tried first, then the nearest preceding one. With mains a, b, c, closing b (pos 1)
        // selects c, now at index 1; closing c (pos 2) finds nothing after it and selects b.
        for (std::size_t i = pos; i < g.nodes.size() && !successor; ++i)
            if (g.nodes[i].role == SurfaceRole::Main) successor = g.nodes[i].id;
        for (std::size_t i = pos; i > 0 && !successor; --i)
            if (g.nodes[i - 1].role == SurfaceRole::Main) successor = g.nodes[i - 1].id;
        g.current_main = successor;
    }
    // Tested after every removal, so closing a float in a graph without mains takes the asides
    // along too. Floats stay.
    if (!has_main(g)) {
        for (const auto& n : g.nodes)
            if (is_aside(n)) closed.push_back(n.id);
        std::erase_if(g.nodes, is_aside);
    }
    // The saved focus may be empty or name a surface closed in the meantime, so this must come
    // before the check below, which replaces a focus that no longer exists.
    if (is_modal(removed) && !g.focus_return.empty()) {
        g.focused = g.focus_return.back();
        g.focus_return.pop_back();
    }
    // Fallback order: the most recently used visible aside of the closed aside's layer, the
    // current main, the first aside in node order even if hidden, and otherwise no focus.
    if (!g.focused || !find_surface_node(g, *g.focused)) {
        std::optional<std::string> next;
        if (is_aside(removed)) next = recent_aside(g, layer_of(removed.content), removed.id);
        if (!next && g.current_main && find_surface_node(g, *g.current_main)) next = g.current_main;
        if (!next) {
            const auto aside = std::ranges::find_if(g.nodes, is_aside);
            if (aside != g.nodes.end()) next = aside->id;
        }
        g.focused = next;
    }
    prune_aside_order(g);
    return closed;
}

// No text, empty text and text of white space alone all give none, which is how a title is
// cleared.
std::optional<std::string> trimmed_or_none(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const auto t = base::trim_white_space(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

}  // namespace

std::expected<SurfaceEdge, AnchorError> parse_surface_anchor(std::string_view word) {
    const auto w = base::trim_white_space(word);
    if (w == "left" || w == "leading") return SurfaceEdge::Left;
    if (w == "right" || w == "trailing") return SurfaceEdge::Right;
    if (w == "top") return SurfaceEdge::Top;
    if (w == "bottom") return SurfaceEdge::Bottom;
    return std::unexpected(AnchorError{AnchorError::Kind::UnknownEdge, std::string(w)});
}

// Unlike parse_surface_anchor this does not trim: "panel" with a leading space gives nullopt.
std::optional<AsideLayer> parse_aside_layer(std::string_view word) {
    if (word == "panel" || word == "ovapp" || word == "browser") return AsideLayer::Panel;
    if (word == "native") return AsideLayer::Native;
    return std::nullopt;
}

SurfaceContent SurfaceContent::ovapp(std::string app_id, std::optional<std::string> page) {
    return {Kind::Ovapp, std::move(app_id), std::move(page), false};
}
SurfaceContent SurfaceContent::url(std::string url, std::string title) {
    return {Kind::Url, std::move(url), std::move(title), false};
}
SurfaceContent SurfaceContent::browser(std::optional<std::string> url) {
    // Read before the move below. The flag separates a browser without a URL from one whose URL is
    // an empty string, since both store empty text.
    const bool has = url.has_value();
    return {Kind::Browser, std::move(url).value_or(std::string()), std::nullopt, has};
}
SurfaceContent SurfaceContent::declared(std::string name, std::optional<std::string> key) {
    return {Kind::Declared, std::move(name), std::move(key), false};
}

AsideLayer layer_of(const SurfaceContent& content) {
    return content.kind == SurfaceContent::Kind::Declared ? AsideLayer::Native : AsideLayer::Panel;
}

SurfaceRecord surface_content_label(const SurfaceContent& content) {
    // No default record is renamable, so set_surface_custom_title refuses a surface that still has
    // one.
    SurfaceRecord r;
    switch (content.kind) {
        case SurfaceContent::Kind::Ovapp:
            r.title = content.text;
            r.icon = SurfaceIcon::app("ovapp", content.text);
            break;
        case SurfaceContent::Kind::Url:
            // Without a default title this is an empty string, not an absent title.
            r.title = content.extra.value_or(std::string());
            r.closable = true;
            break;
        case SurfaceContent::Kind::Browser:
            r.title = content.text;
            r.icon = SurfaceIcon::named("browser");
            r.closable = true;
            break;
        case SurfaceContent::Kind::Declared:
            r.title = content.text;
            r.icon = SurfaceIcon::named(content.text);
            r.closable = true;
            break;
    }
    return r;
}

SurfaceRecord app_main_surface_record(const SurfaceContent& content) {
    auto record = surface_content_label(content);
    record.closable = true;
    return record;
}

// ---- Lookups ------------------------------------------------------------------------

const SurfaceNode* find_surface_node(const SurfaceGraph& graph, std::string_view id) {
    const auto it = std::ranges::find(graph.nodes, id, &SurfaceNode::id);
    return it == graph.nodes.end() ? nullptr : &*it;
}

std::uint8_t surface_role_of(const SurfaceGraph& graph, std::string_view id) {
    const auto* n = find_surface_node(graph, id);
    return n ? std::to_underlying(n->role) : kAbsentRole;
}

// An unset root equals no id, not even an empty one.
bool is_root_main(const SurfaceGraph& graph, std::string_view id) { return graph.root_main == id; }

// Gives a copy, which stays valid when the graph changes; a null node gives nullopt.
std::optional<SurfaceNode> surface_info_of(const SurfaceNode* node) {
    if (!node) return std::nullopt;
    return *node;
}

std::optional<std::string> browser_content_url(const SurfaceNode& node) {
    if (node.content.kind != SurfaceContent::Kind::Browser || !node.content.has_url) return std::nullopt;
    return node.content.text;
}

std::optional<DeclaredSurfaceName> declared_surface_of(const SurfaceContent& content) {
    if (content.kind != SurfaceContent::Kind::Declared) return std::nullopt;
    return DeclaredSurfaceName{content.text, content.extra};
}

bool surface_is_undocked(const SurfaceGraph& graph, std::string_view id) {
    if (surface_role_of(graph, id) != std::to_underlying(SurfaceRole::Aside)) return false;
    // Answered without computing lanes, because no aside docks in the compact class.
    if (graph.size_class == WindowSizeClass::Compact) return true;
    return !aside_is_docked(fitted_aside_lanes(graph), id);
}

bool layer_has_aside(const SurfaceGraph& graph, AsideLayer layer) {
    return std::ranges::any_of(graph.nodes,
                               [&](const SurfaceNode& n) { return is_aside(n) && layer_of(n.content) == layer; });
}

SurfaceGraphSnapshot surface_graph_snapshot(const SurfaceGraph& graph) {
    SurfaceGraphSnapshot s{{}, graph.root_main, graph.current_main, graph.generation};
    for (const auto& n : graph.nodes) {
        if (n.role != SurfaceRole::Main) continue;
        const auto found = graph.records.find(n.id);
        // A main without a record is still listed, with the default record of its content.
        const SurfaceRecord record = found != graph.records.end() ? found->second : surface_content_label(n.content);
        MainSurfaceEntry e;
        e.kind = n.content.kind;
        if (n.content.kind != SurfaceContent::Kind::Browser) e.kind_text = n.content.text;
        e.id = n.id;
        e.label = record.custom_title ? record.custom_title : record.title;
        e.icon = record.icon;
        e.is_current = graph.current_main == n.id;
        e.is_root = graph.root_main == n.id;
        e.closable = !e.is_root && record.closable;
        e.renamable = record.renamable;
        e.custom_named = record.custom_title.has_value();
        s.entries.push_back(std::move(e));
    }
    return s;
}

// ---- Changes --------------------------------------------------------------------------

PlaceResult place_surface(SurfaceGraph& graph, SurfaceNode node) {
    // A placement is made on a copy and committed whole.
    SurfaceGraph g = graph;
    // The label, the id and the comparison with the old content are taken before the node is moved
    // into the graph.
    const SurfaceRecord record = surface_content_label(node.content);
    // Points into the copy's node vector, so it must not be read after upsert_surface_node, which
    // can reallocate the vector.
    const SurfaceNode* existing = find_surface_node(g, node.id);
    const bool content_differs = existing && existing->content != node.content;
    const bool compact = g.size_class == WindowSizeClass::Compact;
    const std::string requested = node.id;
    PlaceResult result{requested, false, node.role, PlaceResult::Outcome::Placed};

    if (is_root_main(g, node.id) && node.role != SurfaceRole::Main) {
        select_main_surface(g, requested);
        focus_surface(g, requested);
        result = {requested, false, SurfaceRole::Main, PlaceResult::Outcome::KeptMain};
    } else if (node.role == SurfaceRole::Aside && !has_main(g)) {
        // A main is attached to no side. In an empty graph the aside "a" thus becomes root,
        // current and focused main, and the result says KeptMain with role Main.
        node.edge.reset();
        node.role = SurfaceRole::Main;
        upsert_surface_node(g, std::move(node));
        select_main_surface(g, requested);
        focus_surface(g, requested);
        result = {requested, false, SurfaceRole::Main, PlaceResult::Outcome::KeptMain};
    } else if (node.role == SurfaceRole::Aside) {
        std::optional<std::string> taker;
        // A page already open in another aside is reused: equal arbitration keys match URLs that
        // differ only in host case or a default port. The first match in node order wins, and
        // mains and floats are not searched. The node's own id is skipped, since replacing it is
        // the next case.
        if (const auto url = browser_content_url(node)) {
            const auto key = url_arbitration_key(*url);
            for (const auto& n : g.nodes) {
                if (!is_aside(n) || n.id == node.id) continue;
                const auto other = browser_content_url(n);
                if (other && url_arbitration_key(*other) == key) {
                    taker = n.id;
                    break;
                }
            }
        }
        result.role = SurfaceRole::Aside;
        result.overlay = compact;
        if (taker) {
            // The new node is discarded: the aside found is only focused and its id returned. A
            // surface that already had the requested id is left as it was.
            focus_surface(g, *taker);
            result.id = *taker;
            result.outcome = PlaceResult::Outcome::ExistingAside;
        } else if (existing && is_aside(*existing)) {
            upsert_surface_node(g, std::move(node));
            focus_surface(g, requested);
            result.outcome = PlaceResult::Outcome::ExistingAside;
        } else {
            // Asked before the insertion, after which the new aside would count itself. In the
            // medium class a first panel aside gives Placed and a second ExistingAside, both under
            // the requested id; in the compact class either gives CompactAside.
            const bool layer_had = layer_has_aside(g, layer_of(node.content));
            upsert_surface_node(g, std::move(node));
            focus_surface(g, requested);
            result.outcome = compact     ? PlaceResult::Outcome::CompactAside
                             : layer_had ? PlaceResult::Outcome::ExistingAside
                                         : PlaceResult::Outcome::Placed;
            if (g.lane_limits[std::to_underlying(g.size_class)] == 0) result.overlay = true;
        }
    } else {
        upsert_surface_node(g, std::move(node));
    }

    // When another aside took the page, the requested id gets no record. Otherwise the record is
    // reset only if the content differs, so placing the same content again keeps titles set since.
    if (result.id == requested) {
        if (content_differs) g.records[requested] = record;
        else g.records.try_emplace(requested, record);
    }
    drop_orphan_records(g);
    ++g.generation;
    if (result.role == SurfaceRole::Aside) {
        // Decided after the insertion and focus, which can reorder the lanes. A docked aside also
        // clears an overlay left by another aside.
        if (compact || !aside_is_docked(fitted_aside_lanes(g), result.id)) result.overlay = true;
        g.overlay_aside = result.overlay ? std::optional<std::string>(result.id) : std::nullopt;
    }
    // The caller's graph is untouched up to this point, so an exception thrown earlier leaves it
    // as it was.
    graph = std::move(g);
    return result;
}

std::expected<SurfaceGraphSnapshot, InstallMainError> install_main_surface(SurfaceGraph& graph, SurfaceNode node,
                                                                           SurfaceRecord record) {
    if (node.role != SurfaceRole::Main)
        return std::unexpected(InstallMainError{InstallMainError::Kind::NotMain, node.id});
    // Copied because the node is moved on the next line.
    const std::string id = node.id;
    upsert_surface_node(graph, std::move(node));
    // Replaces the whole record, a custom title included.
    graph.records[id] = std::move(record);
    drop_orphan_records(graph);
    ++graph.generation;
    // Raises the generation once more if the current main changes. Installing a second main
    // therefore adds 2, but a first main adds 1, since the insertion already made it current. The
    // focus stays where it was if there was one.
    activate_main_surface(graph, id);
    return surface_graph_snapshot(graph);
}

std::expected<std::vector<std::string>, CloseError> close_surface(SurfaceGraph& graph, std::string_view id) {
    const auto before = graph.current_main;
    auto closed = remove_surface_node(graph, id);
    if (!closed) return closed;
    // The maximised layer must not outlive its last aside. A change of current main ends it too;
    // the result of clear_maximized is ignored because a close raises the generation anyway.
    if (graph.maximized_layer && !layer_has_aside(graph, *graph.maximized_layer)) graph.maximized_layer.reset();
    if (graph.current_main != before) clear_maximized(graph);
    // Also covers an overlay aside that was closed along with the last main. The successor depends
    // on the focus, which remove_surface_node has already settled.
    if (graph.overlay_aside && std::ranges::find(*closed, *graph.overlay_aside) != closed->end())
        graph.overlay_aside = overlay_successor(graph);
    for (const auto& c : *closed) graph.records.erase(c);
    ++graph.generation;
    return closed;
}

// A hidden modal float keeps its focus_return entry, which is used up only when it closes or stops
// being modal.
bool hide_surface(SurfaceGraph& graph, std::string_view id) {
    SurfaceNode* n = find_mut(graph, id);
    if (!n || n->role == SurfaceRole::Main) return false;
    n->hidden = true;
    if (graph.focused == id) {
        std::optional<std::string> next;
        if (is_aside(*n)) next = recent_aside(graph, layer_of(n->content), id);
        // Assigned directly: focus_surface would move the next aside's layer and recency to the
        // end and reopen a collapsed layer, and hiding must not reorder lanes.
        graph.focused = next ? next : graph.current_main;
    }
    // Must follow the focus change, because overlay_successor looks at the focused surface.
    if (graph.overlay_aside == id) graph.overlay_aside = overlay_successor(graph);
    return true;
}

bool show_surface(SurfaceGraph& graph, std::string_view id) {
    SurfaceNode* n = find_mut(graph, id);
    if (!n) return false;
    n->hidden = false;
    if (n->role == SurfaceRole::Main) {
        // Compared before the selection below overwrites it. Showing a main does not move the
        // focus.
        const bool changed = graph.current_main != id;
        select_main_surface(graph, id);
        graph.overlay_aside.reset();
        const bool cleared = clear_maximized(graph);
        if (changed || cleared) ++graph.generation;
        return true;
    }
    const bool aside = is_aside(*n);
    focus_surface(graph, id);
    if (aside) {
        // Asked after focusing, which reopens the layer and puts its lane first and so can make it
        // dock. Undocked, or in the compact class, the aside becomes the overlay.
        const bool docked = aside_is_docked(fitted_aside_lanes(graph), id);
        if (docked && graph.size_class != WindowSizeClass::Compact) graph.overlay_aside.reset();
        else graph.overlay_aside = std::string(id);
    }
    return true;
}

bool activate_main_surface(SurfaceGraph& graph, std::string_view id) {
    const bool changed = graph.current_main != id;
    // A refusal comes before any change. Activating the main that is already current still drops
    // the overlay, but raises the generation only if a maximised lane ended.
    if (!select_main_surface(graph, id)) return false;
    graph.overlay_aside.reset();
    const bool cleared = clear_maximized(graph);
    if (changed || cleared) ++graph.generation;
    return true;
}

// Brings a hidden surface back. Focusing a main does not make it current.
bool focus_surface(SurfaceGraph& graph, std::string_view id) {
    SurfaceNode* n = find_mut(graph, id);
    if (!n) return false;
    n->hidden = false;
    graph.focused = n->id;
    if (is_aside(*n)) touch_aside(graph, n->id, layer_of(n->content));
    return true;
}

bool set_surface_title(SurfaceGraph& graph, std::string_view id, std::optional<std::string_view> title) {
    const auto it = graph.records.find(std::string(id));
    if (it == graph.records.end()) return false;
    auto value = trimmed_or_none(title);
    // Compared after trimming, so "Inbox" with spaces around it does not count as a change to
    // "Inbox" and leaves the generation alone.
    if (it->second.title == value) return false;
    it->second.title = std::move(value);
    ++graph.generation;
    return true;
}

bool set_surface_custom_title(SurfaceGraph& graph, std::string_view id, std::optional<std::string_view> title) {
    const auto it = graph.records.find(std::string(id));
    if (it == graph.records.end() || !it->second.renamable) return false;
    // Once cleared, the snapshot's label falls back to the plain title.
    it->second.custom_title = trimmed_or_none(title);
    ++graph.generation;
    return true;
}

// Ids without a record are ignored. A main that loses its record appears in snapshots with its
// content's default one.
void remove_surface_records(SurfaceGraph& graph, const std::vector<std::string>& ids) {
    for (const auto& id : ids) graph.records.erase(id);
}

bool set_layer_collapsed(SurfaceGraph& graph, AsideLayer layer, bool collapsed) {
    const bool is = std::ranges::find(graph.collapsed_layers, layer) != graph.collapsed_layers.end();
    // The early return also keeps a layer from being listed twice.
    if (is == collapsed) return false;
    if (!collapsed) {
        std::erase(graph.collapsed_layers, layer);
        return true;
    }
    graph.collapsed_layers.push_back(layer);
    // A collapsed layer can be neither maximised nor overlaid, so both marks go. Expanding it
    // later does not bring them back.
    if (graph.maximized_layer == layer) graph.maximized_layer.reset();
    if (graph.overlay_aside) {
        const auto* n = find_surface_node(graph, *graph.overlay_aside);
        if (n && is_aside(*n) && layer_of(n->content) == layer) graph.overlay_aside.reset();
    }
    return true;
}

bool reveal_layer(SurfaceGraph& graph, AsideLayer layer) {
    // Expanding comes first so that the lanes below are computed with the layer open. It counts as
    // a change in the result even when no overlay is set.
    const bool expanded = set_layer_collapsed(graph, layer, false);
    const auto lanes = aside_lanes(graph, graph.size_class == WindowSizeClass::Expanded ? 2 : 1);
    const auto lane = std::ranges::find(lanes, layer, &AsideLane::layer);
    if (lane == lanes.end() || !lane->active) return expanded;
    // An active aside that docks needs no overlay, and one that is the overlay already does not
    // raise the generation again. Neither the focus nor the lane order moves.
    if (surface_is_undocked(graph, *lane->active) && graph.overlay_aside != lane->active) {
        graph.overlay_aside = lane->active;
        ++graph.generation;
        return true;
    }
    return expanded;
}

void set_reserved_width(SurfaceGraph& graph, double width) {
    // The inner max keeps the upper bound from falling below 0, as std::clamp requires ordered
    // bounds. In a window 700 wide, 900 is stored as 700 and -5 as 0.
    graph.reserved_width = std::isfinite(width) ? std::clamp(width, 0.0, std::max(0.0, graph.window_width)) : 0.0;
    refresh_overlay(graph);
}

// Only ever removes an overlay. One whose id no longer names an aside goes too, since
// surface_is_undocked is false for it; in the compact class an aside stays.
void refresh_overlay(SurfaceGraph& graph) {
    if (graph.overlay_aside && !surface_is_undocked(graph, *graph.overlay_aside)) graph.overlay_aside.reset();
}

bool set_aside_layer_maximized(SurfaceGraph& graph, AsideLayer layer, bool on) {
    if (!on) {
        // Switching off one layer does not disturb the other when that is the maximised one.
        if (graph.maximized_layer != layer) return false;
        graph.maximized_layer.reset();
        return true;
    }
    if (graph.maximized_layer == layer) return false;
    const auto lanes = marked_aside_lanes(graph);
    const auto lane = std::ranges::find(lanes, layer, &AsideLane::layer);
    // Lanes come from marked_aside_lanes because the overlay mark is needed here. A refusal leaves
    // a maximised other layer in force.
    if (lane == lanes.end() || !lane->active || lane->collapsed || lane->overlay) return false;
    graph.maximized_layer = layer;
    return true;
}

// ---- Window width --------------------------------------------------------------------------

WindowSizeClass size_class_of_width(double width) {
    // A NaN fails both comparisons and would give Expanded; resize_surface_graph turns non-finite
    // widths into 0 before calling.
    if (width < 600.0) return WindowSizeClass::Compact;
    if (width <= 840.0) return WindowSizeClass::Medium;
    return WindowSizeClass::Expanded;
}

WindowSizeClass next_size_class(WindowSizeClass stored, double width, double margin) {
    const auto target = size_class_of_width(width);
    if (target == stored) return stored;
    using enum WindowSizeClass;
    // Compact to expanded and back cross both thresholds: taken at once.
    if ((stored == Compact && target == Expanded) || (stored == Expanded && target == Compact)) return target;
    // Only neighbouring classes get here, so one threshold separates them: 600 if compact is
    // involved, else 840. With a margin of 24, medium stays at 590 (10 past) and turns compact at
    // 576; it turns expanded at 864 and back at 816.
    const double threshold = (stored == Compact || target == Compact) ? 600.0 : 840.0;
    return std::abs(width - threshold) >= margin ? target : stored;
}

bool resize_surface_graph(SurfaceGraph& graph, double window_width, double reserved_width) {
    const auto before = graph.size_class;
    // Width first, then class, then reserved width: the class is derived from the stored width,
    // and set_reserved_width clamps to that width and rechecks the overlay under the new class.
    // The generation is not raised.
    graph.window_width = std::isfinite(window_width) ? std::max(0.0, window_width) : 0.0;
    graph.size_class = next_size_class(before, graph.window_width, graph.hysteresis);
    set_reserved_width(graph, reserved_width);
    return graph.size_class != before;
}

}  // namespace orvane::surface
