#include <ostrel/winsys/browser_display.h>

#include <ostrel/winsys/x11/offscreen_display.h>

#include <orvane/webview/browser_display.h>

#include <utility>

namespace ostrel::winsys {

namespace {

namespace wv = orvane::webview;

class Watch final : public wv::DisplayWatch {
public:
    explicit Watch(std::unique_ptr<x11::OffscreenDisplay::Watch> watch) : watch_(std::move(watch)) {}
    void set_area(wv::DisplayArea area) override {
        watch_->set_area(Rect::from_xywh(area.x, area.y, area.width, area.height));
    }

private:
    std::unique_ptr<x11::OffscreenDisplay::Watch> watch_;
};

class Display final : public wv::BrowserDisplay {
public:
    explicit Display(std::shared_ptr<x11::OffscreenDisplay> display) : display_(std::move(display)) {}
    std::string name() const override { return display_->name(); }
    std::filesystem::path authority() const override { return display_->authority(); }
    bool alive() const override { return display_->alive(); }
    std::unique_ptr<wv::DisplayWatch> watch(std::int32_t left, std::int32_t top, wv::DisplayArea area,
                                            std::function<void(wv::DisplayFrame)> sink) override {
        auto watch = display_->watch(Point{left, top}, Rect::from_xywh(area.x, area.y, area.width, area.height),
                                     [sink = std::move(sink)](x11::OffscreenDisplay::Frame frame) {
                                         sink(wv::DisplayFrame{frame.width, frame.height, std::move(frame.pixels)});
                                     });
        return std::make_unique<Watch>(std::move(watch));
    }

private:
    std::shared_ptr<x11::OffscreenDisplay> display_;
};

}  // namespace

std::shared_ptr<wv::BrowserDisplay> start_browser_display(const std::filesystem::path& authority_folder) {
    x11::OffscreenDisplay::Options options;
    options.authority_folder = authority_folder;
    auto display = x11::OffscreenDisplay::start(std::move(options));
    if (!display) return nullptr;
    return std::make_shared<Display>(std::move(*display));
}

}  // namespace ostrel::winsys
