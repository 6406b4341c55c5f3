/*
 * Follows the shell runtime from start-up to its end: state is read from disk, the home pin is
 * dropped, the rest is pushed to a host, and later changes are saved before they count. The free
 * functions find the runtime through the latest ActiveShell, which therefore has to exist before
 * any state is installed. Tests that build a ShellRuntime directly pass it to the functions
 * themselves and do not need that owner. A plain file used as the state folder is the way to make
 * writes fail.
 */
#include "orvane/shell/shell_runtime.h"

#include <fstream>

#include <gtest/gtest.h>

#include "ostrel/testing/files.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::shell {
namespace {

namespace fs = std::filesystem;

// Keeps the pin lists it is given and can refuse them. The sidebar calls just succeed, since these
// tests look at pins only.
class RecordingHost : public ShellHost {
public:
    // One entry per push_pins call, refused calls included.
    std::vector<std::vector<ShellPinTarget>> pushed_pins;
    // While set, push_pins answers with this error; empty means the push is accepted.
    std::optional<ShellError> refuse_pins;

    std::expected<std::vector<ResolvedSidebarAction>, ShellError> resolve_sidebar_actions(
        std::uint64_t, const std::vector<SidebarAction>&) override {
        return std::vector<ResolvedSidebarAction>{};
    }
    std::expected<void, ShellError> push_sidebar_actions(const std::vector<ResolvedSidebarAction>&) override {
        return {};
    }
    std::expected<void, ShellError> push_pins(const std::vector<ShellPinTarget>& pins) override {
        // Recorded before the refusal is looked at, so a refused push still leaves a trace.
        pushed_pins.push_back(pins);
        if (refuse_pins) return std::unexpected(*refuse_pins);
        return {};
    }
    std::expected<void, ShellError> activate_sidebar_action(std::string_view, std::uint64_t) override { return {}; }
};

class ShellRuntimeTest : public ::testing::Test {
protected:
    // Gives the free functions an owner to reach. It holds no runtime until a test installs one.
    ActiveShell active_shell;
    ostrel::testing::TempDir dir;
};

TEST_F(ShellRuntimeTest, NothingWorksBeforeTheStateIsInstalled) {
    // An existing owner is not enough: without an installed state, lookup and publishing both
    // report the same error.
    EXPECT_EQ(to_string(active_shell_runtime().error()), "shell runtime is not initialized");
    EXPECT_EQ(publish_pins().error(), ShellError::not_initialized());
}

TEST_F(ShellRuntimeTest, StartUpStepRemovesTheHomePinAndPushesTheRest) {
    // The home pin is matched by kind and key together. The bookmark that shares the key app.home
    // stays, so three stored pins become two, in their old order.
    const PinCollection stored{1,
                               {ShellPinTarget::bookmark("app.home"), ShellPinTarget::ovapp("app.home"),
                                ShellPinTarget::ovapp("app.other")}};
    ASSERT_TRUE(write_pins_file(dir.path(), stored).has_value());
    auto host = std::make_shared<RecordingHost>();

    ASSERT_TRUE(init_host_shell_state(dir.path(), "app.home", host).has_value());

    const std::vector expected{ShellPinTarget::bookmark("app.home"), ShellPinTarget::ovapp("app.other")};
    // A single push, already without the home pin, shows that the removal comes before the host
    // hears of the pins.
    ASSERT_EQ(host->pushed_pins.size(), 1u);
    EXPECT_EQ(host->pushed_pins[0], expected);
    EXPECT_EQ(active_shell_runtime().value()->snapshot().pins.items, expected);
    // The removal is on disk for the next start.
    EXPECT_EQ(load_shell_state(dir.path()).pins.items, expected);
}

TEST_F(ShellRuntimeTest, StartUpStepWithACorruptPinsFileStartsEmpty) {
    // This parses as JSON but fails validation on the blank key, and it is set aside just like
    // unreadable text.
    ostrel::testing::write_file(dir / std::string(kPinsFileName), R"({"version":1,"items":[{"kind":"ovapp","key":" "}]})");
    auto host = std::make_shared<RecordingHost>();

    ASSERT_TRUE(init_host_shell_state(dir.path(), "app.home", host).has_value());

    EXPECT_TRUE(fs::exists(dir / "shell-pins-v1.json.invalid"));
    EXPECT_FALSE(fs::exists(dir / std::string(kPinsFileName)));  // nothing removed, nothing written
    // An empty list is still pushed, so the host is told that there are no pins.
    ASSERT_EQ(host->pushed_pins.size(), 1u);
    EXPECT_TRUE(host->pushed_pins[0].empty());
}

TEST_F(ShellRuntimeTest, StartUpStepReportsAHostRefusalButKeepsTheState) {
    ASSERT_TRUE(write_pins_file(dir.path(), PinCollection{1, {ShellPinTarget::bookmark("b")}}).has_value());
    auto host = std::make_shared<RecordingHost>();
    host->refuse_pins = ShellError::host_operation("Linux shell rejected Pins");

    // With no home id given, no pin is removed. The state is installed before the push, so the
    // refusal is returned while the runtime stays reachable.
    auto r = init_host_shell_state(dir.path(), std::nullopt, host);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(to_string(r.error()), "shell host operation failed: Linux shell rejected Pins");
    EXPECT_EQ(active_shell_runtime().value()->snapshot().pins.items, std::vector{ShellPinTarget::bookmark("b")});
}

TEST_F(ShellRuntimeTest, AFailedRemovalKeepsThePin) {
    // The runtime's folder is a file, so the Pins file cannot be written.
    ostrel::testing::write_file(dir / "plain", "x");
    ShellRuntime runtime(dir / "plain", PinCollection{1, {ShellPinTarget::ovapp("app.home")}}, {});
    auto r = remove_obsolete_home_pin(runtime, "app.home");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ShellError::Kind::Io);
    // The pin may leave memory only once the file is written; otherwise it would come back at the
    // next start.
    EXPECT_EQ(runtime.snapshot().pins.items, std::vector{ShellPinTarget::ovapp("app.home")});

    // The leading blank is not trimmed here, so no pin matches. Success in a folder that cannot be
    // written also shows that an unchanged list causes no write.
    auto unchanged = remove_pin_target(runtime, ShellPinTarget::ovapp(" app.home"));
    ASSERT_TRUE(unchanged.has_value());
    EXPECT_EQ(unchanged->first, PinsOutcome::Unchanged);
}

TEST_F(ShellRuntimeTest, SavingTheSidebarKeepsTheFrameAndAFailureKeepsTheState) {
    const WindowFrame frame{10, 20, 800, 600, true};
    ShellRuntime runtime(dir.path(), {}, ShellWindowState{{true, 148.0}, frame});
    // Only the chrome is replaced, from expanded at 148 to collapsed at 220. The frame, with its
    // maximized flag, must be carried over into both memory and file.
    ASSERT_TRUE(save_sidebar_chrome(runtime, SidebarChrome{false, 220.0}).has_value());
    const ShellWindowState saved{{false, 220.0}, frame};
    EXPECT_EQ(runtime.window_state(), saved);
    EXPECT_EQ(load_shell_state(dir.path()).window, saved);

    ostrel::testing::write_file(dir / "plain", "x");
    // The write fails in this folder, so the width of 300 must not show up in memory either.
    ShellRuntime broken(dir / "plain", {}, {});
    EXPECT_EQ(save_sidebar_chrome(broken, SidebarChrome{false, 300.0}).error().kind, ShellError::Kind::Io);
    EXPECT_EQ(broken.window_state(), ShellWindowState{});
}

// The free functions reach the latest owner built; its end empties what they
// reach, while a runtime taken from it lives on with its holder.
TEST(ActiveShellOwner, TheLatestOwnerIsReachedUntilItEnds) {
    ostrel::testing::TempDir dir;
    std::shared_ptr<ShellRuntime> held;
    {
        ActiveShell first;
        // Built after first, so this is the owner that receives the state; first stays empty.
        ActiveShell second;
        init_active_shell_state(dir.path(), LoadedShellState{}, nullptr);
        EXPECT_EQ(first.state(), nullptr);
        EXPECT_NE(second.state(), nullptr);
        auto runtime = active_shell_runtime();
        ASSERT_TRUE(runtime.has_value());
        // Sharing the pointer keeps the runtime alive after both owners are destroyed at the end
        // of the block.
        held = *runtime;
    }
    EXPECT_EQ(held->state_dir(), dir.path());
    // No owner is left to install into, so this call has no effect and later lookups still report
    // a missing runtime.
    init_active_shell_state(dir.path(), LoadedShellState{}, nullptr);
    EXPECT_EQ(active_shell_runtime().error(), ShellError::not_initialized());
    EXPECT_EQ(to_string(mutate_pins(ShellPinTarget::ovapp("app.a"), true).error()), "shell runtime is not initialized");
}

TEST(ShellErrorText, DisplayTexts) {
    using K = ShellError::Kind;
    // The two numbers change meaning with the kind. For the footer limit they are the limit and
    // the count found (2 and 3); for the generation errors they are the caller's generation and
    // the current one (4 and 7). Kinds that show no number leave them at 0.
    const std::pair<ShellError, const char*> cases[] = {
        {{K::ValueFooterOnly, "a", 0, 0}, R"("value" is footer-only; move action "a" to placement: "footer")"},
        {{K::FooterValueLimit, "a, b, c", 2, 3}, "at most 2 footer actions may carry a value; got 3 (a, b, c)"},
        {{K::StaleActionGeneration, {}, 4, 7}, "stale shell sidebar action generation 4; current generation is 7"},
        {{K::StateChangedConcurrently, {}, 1, 2},
         "shell state changed concurrently (expected generation 1, found 2)"},
        {{K::EmptyActionField, "label", 0, 0}, "shell sidebar action field 'label' must not be empty"},
        {{K::IconNotLocal, "https://x/i.png", 0, 0},
         "shell sidebar action icon 'https://x/i.png' must be an ovapp-accessible local resource path"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(to_string(error), text);
}

}  // namespace
}  // namespace orvane::shell
