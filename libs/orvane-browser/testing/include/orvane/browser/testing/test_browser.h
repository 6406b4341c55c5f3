#pragma once
// A test's own Browser, and what tests look at in it. Never use from product
// code.
#include <functional>
#include <string_view>

#include "orvane/browser/browser.h"

namespace orvane::browser::testing {

// A Browser whose tab favicon fetches are dropped, so that no test goes to the
// network, unless the test runs them by set_tab_favicon_spawn.
class TestBrowser {
public:
    TestBrowser();

private:
    Browser browser_;
};

// Runs tab favicon fetches (each fetches, then shows the cached icon) by `spawn`.
void set_tab_favicon_spawn(std::function<void(std::function<void()>)> spawn);
// Whether the tab's web view startup (its first loads) is over.
bool tab_startup_finished(std::string_view tab_id);

}  // namespace orvane::browser::testing
