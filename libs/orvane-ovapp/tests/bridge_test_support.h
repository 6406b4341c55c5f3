#pragma once
// A page poster that keeps the frame texts the bridge posts to the page.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "orvane/ovapp/bridge/endpoint.h"

namespace orvane::ovapp::test {

class TextPoster final : public bridge::PagePoster {
public:
    std::expected<void, OvAppError> post(const std::optional<bridge::BridgeRoute>&, std::string frame) override {
        frames.push_back(std::move(frame));
        return {};
    }
    std::vector<std::string> frames;
};

}  // namespace orvane::ovapp::test
