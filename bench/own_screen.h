#pragma once
// The X server of a benchmark process that drives the real `ostrel` from
// outside, and a client of it that reads the screen as a user sees it.
#include <cstdint>
#include <optional>
#include <string>

#include <ostrel/winsys/testing/x_client.h>
#include <ostrel/winsys/testing/xvfb.h>

namespace bench {

// A rectangle of the screen: right and bottom are one past its last pixel.
struct ScreenBox {
    int left = 0, top = 0, right = 0, bottom = 0;
};

class OwnScreen {
public:
    static OwnScreen& get() {
        static OwnScreen screen;
        return screen;
    }

    // ":N", or empty when the server could not be started.
    const std::string& display() const { return xvfb_.display(); }
    ostrel::winsys::testing::XClient* client() { return client_ ? &*client_ : nullptr; }

    std::uint32_t pixel(int x, int y) { return client_->pixel(client_->root(), x, y); }

    // The box around every pixel of `colour` (0xRRGGBB) on the screen; none when there is none.
    std::optional<ScreenBox> find(std::uint32_t colour) {
        const auto root = client_->geometry(client_->root());
        const auto pixels = client_->pixels(client_->root(), root);
        if (pixels.empty()) return std::nullopt;
        std::optional<ScreenBox> box;
        for (int y = 0; y < root.height(); ++y)
            for (int x = 0; x < root.width(); ++x) {
                if (pixels[std::size_t(y) * std::size_t(root.width()) + std::size_t(x)] != colour) continue;
                if (!box) box = ScreenBox{x, y, x + 1, y + 1};
                box->left = std::min(box->left, x), box->right = std::max(box->right, x + 1);
                box->top = std::min(box->top, y), box->bottom = std::max(box->bottom, y + 1);
            }
        return box;
    }

private:
    OwnScreen() {
        if (!xvfb_.display().empty()) client_.emplace(xvfb_.display());
    }

    ostrel::winsys::testing::Xvfb xvfb_;
    std::optional<ostrel::winsys::testing::XClient> client_;
};

}  // namespace bench
