#pragma once
// The watch members of the appearance and the display language, and the
// Control app's setters of the two preferences:
//   ov.host.appearance.watch(cb)                      "dark" / "light" of the app
//   ov.host.displayLanguage.watch(cb)                 the effective language tag
//   ov.host.control.appearance.watchPreference(cb)    "auto" / "light" / "dark"
//   ov.host.control.displayLanguage.watchPreference   "auto" or the chosen tag
//   ov.host.control.<...>.setPreference(value)        a promise of nothing
// A watch subscribes first, then delivers the current value once at once and
// later only newer revisions (display_watch_listeners.h); it returns its
// unsubscribe function. The appearance preference's first delivery leaves the
// watch's revision at 0; the language preference's first delivery takes the
// state's revision.
//
// Threads: the worker of the calling context; the setters store on the
// blocking pool.
namespace orvane::logic {

void register_preference_watch_operations();

}  // namespace orvane::logic
