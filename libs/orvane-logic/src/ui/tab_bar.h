#pragma once
// `ov.tabBar.update`: logic changes its declared tab bar at run time (the
// bar's visibility; per item by position its text, icon, badge or red dot).
// A change is pushed to the current page's chrome under the app's
// page-chrome lock, held until the window host confirmed it.
//
// Threads: the worker thread of the calling context.
namespace orvane::logic::ui {

void register_tab_bar_operations();

}  // namespace orvane::logic::ui
