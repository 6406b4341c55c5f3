#pragma once
// Test support for the swiper and the media preview: services over a folder of
// the app's files and a set of reachable hosts, recording the page's events;
// solid PNG images made with the canvas (cairo).
#include <orvane/windows/components/host.h>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/image.h>

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace orvane::windows::components::media_testing {

namespace ws = ostrel::winsys;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One event as "name index<previous source" (the parts it has).
inline std::string event_line(const nlohmann::ordered_json& payload) {
    const auto& d = payload["detail"];
    std::string line = payload["event"].get<std::string>();
    if (d.contains("index")) line += " " + std::to_string(d["index"].get<int>());
    if (d.contains("previousIndex")) line += "<" + std::to_string(d["previousIndex"].get<int>());
    if (d.contains("source")) line += " " + d["source"].get<std::string>();
    if (d.contains("code")) line += " " + d["code"].get<std::string>() + ": " + d["message"].get<std::string>();
    return line;
}

class MediaServices final : public ComponentServices {
public:
    std::optional<PageGeometry> page_geometry(std::string_view) override { return geometry; }
    bool page_is_current(const NativeComponentPage&) override { return true; }
    std::expected<PostOutcome, ComponentError> post_to_page(const NativeComponentPage&, std::string message) override {
        {
            std::lock_guard lock(mutex);
            posted.push_back(nlohmann::ordered_json::parse(message)["payload"]);
        }
        changed.notify_all();
        return PostOutcome::Posted;
    }
    // The app's files live under `root`; a file URL only there, no way out.
    std::expected<fs::path, ComponentError> resolve_media_file(std::string_view, std::string_view source) override {
        if (on_resolve) on_resolve();
        std::string text(source);
        if (text.find("..") != std::string::npos) return std::unexpected(ComponentError{ComponentError::Kind::Refused, "traversal"});
        if (text.starts_with("file://")) {
            const fs::path path = text.substr(7);
            if (!path.string().starts_with(root.string() + "/")) return std::unexpected(ComponentError{ComponentError::Kind::Refused, "outside"});
            return path;
        }
        return root / text;
    }
    bool media_url_allowed(std::string_view, std::string_view url) override {
        const auto host = media_url_host(url);
        return host && allowed_hosts.contains(*host);
    }

    std::vector<std::string> wait_events(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, ostrel::testing::kWaitLimit, [&] { return posted.size() >= count; });
        std::vector<std::string> out;
        for (const auto& p : posted) out.push_back(event_line(p));
        return out;
    }
    nlohmann::ordered_json event(std::size_t i) {
        std::lock_guard lock(mutex);
        return posted.at(i);
    }
    void clear() {
        std::lock_guard lock(mutex);
        posted.clear();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<nlohmann::ordered_json> posted;
    std::optional<PageGeometry> geometry;
    fs::path root;
    std::set<std::string> allowed_hosts;
    std::function<void()> on_resolve;  // called first by every resolve (set before the first use)
};

// A solid PNG made with the canvas (cairo), as bytes.
inline std::string solid_png(std::int32_t w, std::int32_t h, std::uint32_t rrggbb) {
    ws::Image image = ws::Image::blank(w, h);
    {
        ws::Canvas canvas(image);
        canvas.clear(ws::Color::rgb(rrggbb));
    }
    auto png = ws::encode_png(image);
    EXPECT_TRUE(png);
    return png ? std::string(png->begin(), png->end()) : std::string();
}


}  // namespace orvane::windows::components::media_testing
