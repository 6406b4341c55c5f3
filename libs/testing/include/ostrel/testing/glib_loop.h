#pragma once
// Ending a GLib main loop that another thread runs, for the fake desktop
// services the tests serve on a bus of their own.
#include <glib.h>

namespace ostrel::testing {

// Quits `loop` from another thread whether it runs yet or not: a plain
// g_main_loop_quit that comes before the thread reaches g_main_loop_run is
// forgotten by it, and the join then waits for ever. The quit is an idle
// source of the loop's own context, which only the running loop dispatches; the
// caller keeps `loop` until the thread has joined.
inline void quit_loop(GMainLoop* loop) {
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_source_attach(source, g_main_loop_get_context(loop));
    g_source_unref(source);
}

}  // namespace ostrel::testing
