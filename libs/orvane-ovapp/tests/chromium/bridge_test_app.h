#pragma once
// A test mini-app whose page speaks the page bridge through the test fixture
// script (tests/data/page_bridge/page_bridge.js): the bundle files, and the way
// a test or a benchmark drives the page from outside.
//
// The page (pages/home) loads the fixture, which says hello at once and then
// offers in the page's window `bridge.request(method, params)` (a promise of
// the result, rejected with the `res` error), `bridge.open(topic, params)` (a
// channel with send, close, acked, received, closed) and `bridge.state`
// ({rev, data}, kept from the snapshot and the patches it acknowledges).
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "orvane/ovapp/testing/running_app.h"

namespace orvane::ovapp::test {

// Writes the mini-app `app_id` into `bundle`: its manifest with `logic.js`
// (the text `logic`), the fixture script (read from `source_dir`) and the page.
inline void write_bridge_test_app(const std::filesystem::path& bundle, std::string_view app_id,
                                  std::string_view logic, const std::filesystem::path& source_dir) {
    auto write = [&](const std::filesystem::path& path, std::string_view text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    };
    std::ifstream fixture(source_dir / "libs/orvane-ovapp/tests/data/page_bridge/page_bridge.js", std::ios::binary);
    std::stringstream script;
    script << fixture.rdbuf();
    write(bundle / "ovapp.json", shop_manifest(app_id, R"(, "logic": "logic.js")"));
    write(bundle / "logic.js", logic);
    write(bundle / "page_bridge.js", script.str());
    write(bundle / "pages" / "home.html",
          R"(<!doctype html><html><head><script src="../page_bridge.js"></script></head><body></body></html>)");
}

}  // namespace orvane::ovapp::test
