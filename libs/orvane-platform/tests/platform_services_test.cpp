#include "orvane/platform/platform_services.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orvane/platform/media_preview_host.h"
#include "orvane/platform/tray_hooks.h"

namespace orvane::platform {
namespace {

std::shared_ptr<MediaPreviewHost> owner_test_preview_host(std::vector<std::string>& calls, std::string name) {
    auto host = std::make_shared<MediaPreviewHost>();
    host->preview_media = [&calls, name](MediaPreviewRequest) -> std::expected<void, MediaPreviewError> {
        calls.push_back(name);
        return {};
    };
    return host;
}

// What the window host installs lives and goes with the owner it went into;
// a later owner starts empty, so its first registration wins again.
TEST(PlatformServicesOwner, TheSlotsBelongToTheLiveOwnerAndGoWithIt) {
    std::vector<std::string> calls;
    {
        const PlatformServices first;
        install_tray_hook([&](bool wanted) { calls.push_back(wanted ? "tray on" : "tray off"); });
        ASSERT_TRUE(register_media_preview_host(owner_test_preview_host(calls, "first host")));
        EXPECT_FALSE(register_media_preview_host(owner_test_preview_host(calls, "refused host")));
        {
            const PlatformServices beside;  // built while the first lives: serves, empty, until it goes
            invoke_tray_hook(true);
        }
        invoke_tray_hook(true);
        EXPECT_TRUE(present_media_preview({}).has_value());
    }
    invoke_tray_hook(false);  // the first owner's handler went with it
    {
        const PlatformServices second;
        EXPECT_TRUE(register_media_preview_host(owner_test_preview_host(calls, "second host")));
        EXPECT_TRUE(present_media_preview({}).has_value());
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"tray on", "first host", "second host"}));
}

}  // namespace
}  // namespace orvane::platform
