/*
 * Takes the tray slots and the media preview slot from empty, through installing, to what a caller
 * gets back. Installing null clears a tray slot, while the preview slot keeps its first host and
 * refuses a second. The handlers append to a local vector, so the order of the calls is checked
 * along with their content.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/platform/media_preview_host.h"
#include "orvane/platform/platform_services.h"
#include "orvane/platform/tray_hooks.h"

namespace orvane::platform {
namespace {

TEST(TrayHooks, MenuAndClickHandlersGetWhatTheScriptSends) {
    EXPECT_FALSE(invoke_tray_menu_handler("[]")) << "no handler yet";
    invoke_tray_hook(true);  // nothing to call: no effect

    std::vector<std::string> seen;
    install_tray_menu_handler([&](std::string_view json) { seen.emplace_back(json); });
    install_tray_hook([&](bool wanted) { seen.push_back(wanted ? "clicks on" : "clicks off"); });
    EXPECT_TRUE(invoke_tray_menu_handler(R"([{"separator":true}])"));
    invoke_tray_hook(true);
    invoke_tray_hook(false);
    EXPECT_EQ(seen, (std::vector<std::string>{R"([{"separator":true}])", "clicks on", "clicks off"}));

    // Both lambdas hold a reference to `seen`, so the slots are cleared before it goes out of
    // scope.
    install_tray_menu_handler(nullptr);
    install_tray_hook(nullptr);
    EXPECT_FALSE(invoke_tray_menu_handler("[]"));
    invoke_tray_hook(true);
    EXPECT_EQ(seen.size(), 3u);
}

TEST(MediaPreviewHostSlot, AnswersWithoutAHostThenTheFirstRegisteredHostOnly) {
    const PlatformServices platform;  // the registration goes with it
    const MediaPreviewError no_host{MediaPreviewError::Kind::NoHost, "no media preview host is registered on Linux"};
    EXPECT_EQ(present_media_preview({}).error(), no_host);
    EXPECT_EQ(dismiss_media_preview(7).error(), no_host);

    std::vector<std::string> calls;
    auto first = std::make_shared<MediaPreviewHost>();
    first->preview_media = [&](MediaPreviewRequest r) -> std::expected<void, MediaPreviewError> {
        // at(0) throws on an empty list, so the request presented below must carry an item.
        calls.push_back("preview " + std::to_string(r.completion_subscription) + " " + r.items.at(0).target);
        return {};
    };
    first->close_media_preview = [&](std::uint64_t id) { calls.push_back("close " + std::to_string(id)); };
    auto second = std::make_shared<MediaPreviewHost>();
    // Would answer Refused, so the successful preview below also shows that this host did not take
    // the slot.
    second->preview_media = [&](MediaPreviewRequest) -> std::expected<void, MediaPreviewError> {
        return std::unexpected(MediaPreviewError{MediaPreviewError::Kind::Refused, "second host"});
    };
    EXPECT_TRUE(register_media_preview_host(first));
    EXPECT_FALSE(register_media_preview_host(second));

    MediaPreviewRequest request;
    request.items.emplace_back().target = "/data/a.png";
    // The number sent with the request is the one that later names the preview to dismiss.
    request.completion_subscription = 41;
    EXPECT_TRUE(present_media_preview(request).has_value());
    EXPECT_TRUE(dismiss_media_preview(41).has_value());
    EXPECT_EQ(calls, (std::vector<std::string>{"preview 41 /data/a.png", "close 41"}));
}

}  // namespace
}  // namespace orvane::platform
