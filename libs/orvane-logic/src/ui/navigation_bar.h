#pragma once
// `ov.navigationBar.update`: logic changes its current page's navigation bar
// (title, the home-button request, the three colours). A change is pushed
// to the page's chrome under the app's page-chrome lock, shared with the
// tab bar, so that updates apply in call order.
//
// Threads: the worker thread of the calling context.
namespace orvane::logic::ui {

void register_navigation_bar_operations();

}  // namespace orvane::logic::ui
