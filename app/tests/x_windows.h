#pragma once
// Finding the host's window on a test's X display.
#include <ostrel/winsys/testing/x_client.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace ostrel::testing {

// The first mapped top-level window for which `wanted(window)` holds, if any.
template <class Wanted>
std::optional<xcb_window_t> top_level_window(ostrel::winsys::testing::XClient& client, const std::string& display,
                                             Wanted wanted) {
    xcb_connection_t* conn = xcb_connect(display.c_str(), nullptr);
    auto* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, client.root()), nullptr);
    std::optional<xcb_window_t> found;
    if (tree) {
        const auto* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i)
            if (client.viewable(children[i]) && wanted(children[i])) found = children[i];
        std::free(tree);
    }
    xcb_disconnect(conn);
    return found;
}

// The mapped top-level window named `title`, if any.
inline std::optional<xcb_window_t> window_titled(ostrel::winsys::testing::XClient& client, const std::string& display,
                                                 const std::string& title) {
    return top_level_window(client, display,
                            [&](xcb_window_t w) { return client.property_text(w, "_NET_WM_NAME") == title; });
}

}  // namespace ostrel::testing
