// Pin changes through the active state: file first, then the host; a refused
// show is rolled back.
#include <filesystem>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "orvane/shell/shell_runtime.h"
#include "orvane/shell/testing/recording_pins_host.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::shell {
namespace {

namespace fs = std::filesystem;
using Pins = std::vector<ShellPinTarget>;

ShellPinTarget app(std::string key) { return ShellPinTarget::ovapp(std::move(key)); }

using PinsHost = testing::RecordingPinsHost;

// The hosts below return this very error, so comparing with it tells a refused show from a failure
// to write the file.
const ShellError kRefused = ShellError::host_operation("Linux shell rejected Pins");

// Gives each test its own folder and recording host. A test calls install first, unless it is
// about the state before installation.
class PinsTest : public ::testing::Test {
protected:
    ActiveShell active_shell;

    // Puts the pins into memory only: no Pins file is written and nothing is shown until a change
    // succeeds, which the reorder test relies on.
    void install(Pins pins) {
        LoadedShellState loaded;
        loaded.pins.items = std::move(pins);
        init_active_shell_state(dir.path(), loaded, host);
    }
    fs::path pins_file() const { return dir.path() / kPinsFileName; }
    // Reads the file again through the loader, so a test can compare the disk with current_pins.
    Pins on_disk() const { return load_shell_state(dir.path()).pins.items; }
    // The next write of the Pins file fails: its temporary name is taken by a folder.
    void break_next_write() const { fs::create_directory(dir.path() / "shell-pins-v1.json.tmp"); }

    ostrel::testing::TempDir dir;
    std::shared_ptr<PinsHost> host = std::make_shared<PinsHost>();
};

TEST_F(PinsTest, AddTrimsTestsDuplicatesBeforeTheLimitAndRemoveIsExact) {
    install({});
    ASSERT_EQ(mutate_pins(app("  app.0 "), true), PinsOutcome::Changed);
    EXPECT_EQ(current_pins(), Pins{app("app.0")});
    EXPECT_EQ(on_disk(), Pins{app("app.0")});
    EXPECT_EQ(host->shown, std::vector<Pins>{{app("app.0")}});
    EXPECT_EQ(is_pinned(app("app.0")), true);
    // Unlike adding, the lookup does not trim.
    EXPECT_EQ(is_pinned(app(" app.0")), false);

    // Fills the list from one Pin to the limit of eight, app.0 to app.7.
    for (int i = 1; i < 8; ++i) ASSERT_EQ(mutate_pins(app("app." + std::to_string(i)), true), PinsOutcome::Changed);
    EXPECT_EQ(mutate_pins(app(" app.3 "), true), PinsOutcome::Unchanged) << "a duplicate, even when full";
    EXPECT_EQ(to_string(mutate_pins(app("app.8"), true).error()), "shell Pin limit reached (8)");
    // A blank target is refused as invalid even though the list is full, so that check also
    // precedes the limit.
    EXPECT_EQ(to_string(mutate_pins(ShellPinTarget::bookmark("  "), true).error()),
              "invalid shell state: shell Pin target must not be empty");
    // Eight changes, eight shows: the duplicate and the two refusals reached the host with
    // nothing.
    EXPECT_EQ(host->shown.size(), 8u);

    // With the file gone, any write by the removals below would bring it back and be noticed.
    fs::remove(pins_file());
    EXPECT_EQ(mutate_pins(app(" app.3 "), false), PinsOutcome::Unchanged) << "removal does not trim";
    EXPECT_EQ(mutate_pins(ShellPinTarget::bookmark("app.3"), false), PinsOutcome::Unchanged);
    EXPECT_FALSE(fs::exists(pins_file())) << "nothing removed, nothing written";
    EXPECT_EQ(host->shown.size(), 8u) << "nor shown";

    ASSERT_EQ(mutate_pins(app("app.3"), false), PinsOutcome::Changed);
    EXPECT_EQ(on_disk().size(), 7u);
    EXPECT_EQ(host->shown.back().size(), 7u);
}

TEST_F(PinsTest, ARefusedShowRollsTheFileBackAndShowsThePreviousList) {
    install({app("a")});
    // Refuses just the two-item list, so the rollback to one item can still be shown. The refused
    // list is not recorded, which leaves only {a} in shown.
    host->on_show = [](const Pins& pins) -> std::expected<void, ShellError> {
        if (pins.size() == 2) return std::unexpected(kRefused);
        return {};
    };
    EXPECT_EQ(mutate_pins(app("b"), true).error(), kRefused);
    EXPECT_EQ(current_pins(), Pins{app("a")});
    EXPECT_EQ(on_disk(), Pins{app("a")});
    EXPECT_EQ(host->shown, std::vector<Pins>{{app("a")}});
}

TEST_F(PinsTest, AFailedRollbackShowsNothingMoreAndGivesTheFirstFailure) {
    install({app("a")});
    // The host is called after the new list is on disk, so blocking the next write here hits the
    // rollback alone. Memory and file then both keep a and b.
    host->on_show = [&](const Pins&) -> std::expected<void, ShellError> {
        break_next_write();
        return std::unexpected(kRefused);
    };
    EXPECT_EQ(mutate_pins(app("b"), true).error(), kRefused);
    EXPECT_TRUE(host->shown.empty()) << "the previous list is not shown over a file that still holds the new one";
    EXPECT_EQ(current_pins(), (Pins{app("a"), app("b")}));
    EXPECT_EQ(on_disk(), (Pins{app("a"), app("b")}));
}

TEST_F(PinsTest, ReorderIsAPermutationWrittenThenShown) {
    install({app("a"), app("b"), app("c")});
    const std::string refusal = "invalid shell state: reorder requires every current Pin exactly once";
    EXPECT_EQ(to_string(reorder_pins({app("a"), app("b")}).error()), refusal);
    EXPECT_EQ(to_string(reorder_pins({app("a"), app("b"), app("d")}).error()), refusal);
    // " a" is trimmed to "a" first, so this fails as a duplicate before the comparison with the
    // current Pins.
    EXPECT_EQ(to_string(reorder_pins({app("a"), app(" a"), app("b")}).error()),
              "invalid shell state: shell Pin store contains duplicate targets");
    // Trimming " b " gives the current order again, so there is nothing to write or show.
    EXPECT_EQ(reorder_pins({app("a"), app(" b "), app("c")}), PinsOutcome::Unchanged);
    EXPECT_FALSE(fs::exists(pins_file()));
    EXPECT_TRUE(host->shown.empty());

    ASSERT_EQ(reorder_pins({app("c"), app("a"), app("b")}), PinsOutcome::Changed);
    EXPECT_EQ(on_disk(), (Pins{app("c"), app("a"), app("b")}));
    EXPECT_EQ(host->shown.back(), (Pins{app("c"), app("a"), app("b")}));

    // Cleared so that the check below sees only the list shown by the rollback, which starts with
    // c and is therefore accepted.
    host->shown.clear();
    host->on_show = [](const Pins& pins) -> std::expected<void, ShellError> {
        if (pins.front() == app("b")) return std::unexpected(kRefused);
        return {};
    };
    EXPECT_EQ(reorder_pins({app("b"), app("c"), app("a")}).error(), kRefused);
    EXPECT_EQ(on_disk(), (Pins{app("c"), app("a"), app("b")}));
    EXPECT_EQ(host->shown, (std::vector<Pins>{{app("c"), app("a"), app("b")}}));

    host->shown.clear();
    host->on_show = [&](const Pins&) -> std::expected<void, ShellError> {
        break_next_write();
        return std::unexpected(kRefused);
    };
    // Here the rollback error replaces the host's refusal; a failed add returns the refusal
    // instead.
    const auto failed = reorder_pins({app("b"), app("c"), app("a")});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ShellError::Kind::Io) << "a reorder reports its failed rollback";
    EXPECT_TRUE(host->shown.empty());
}

TEST_F(PinsTest, CompareAndReplaceRefuseAStaleView) {
    install({app("a")});
    auto runtime = active_shell_runtime().value();
    // The expected collection is empty while the current one holds a, so the replacement is
    // refused.
    EXPECT_EQ(to_string(replace_pins_if_unchanged(*runtime, {app("b")}, PinCollection{}).error()),
              "shell Pins changed concurrently");
    // The first call moves the generation from 0 to 1, so the same call again is stale and must
    // leave it at 1.
    ASSERT_TRUE(replace_shell_state_if_current(*runtime, 0, {}, 1, true));
    EXPECT_EQ(to_string(replace_shell_state_if_current(*runtime, 0, {}, 1, true).error()),
              "shell state changed concurrently (expected generation 0, found 1)");
    EXPECT_EQ(runtime->snapshot().generation, 1u);
}

TEST_F(PinsTest, WindowStateSavesOnlyValidChangedValues) {
    install({});
    auto runtime = active_shell_runtime().value();
    const fs::path file = dir.path() / kWindowFileName;
    EXPECT_EQ(to_string(save_window_frame(*runtime, WindowFrame{0, 0, 0, 600, false}).error()),
              "invalid shell state: window frame must be finite with positive dimensions");
    EXPECT_FALSE(fs::exists(file));
    const WindowFrame frame{10, 20, 800, 600, false};
    ASSERT_EQ(save_window_frame(*runtime, frame), PinsOutcome::Changed);
    // Removing the file makes a second write visible; the unchanged frame must be recognised from
    // memory.
    fs::remove(file);
    ASSERT_EQ(save_window_frame(*runtime, frame), PinsOutcome::Unchanged);
    EXPECT_FALSE(fs::exists(file)) << "the same frame is written once";
    EXPECT_EQ(saved_window_frame(), frame);

    // An unusable width does not fail the save, as a bad frame does; reading it back gives the
    // default.
    for (double width : {std::numeric_limits<double>::quiet_NaN(), -5.0, 0.0}) {
        ASSERT_TRUE(save_sidebar_chrome(*runtime, SidebarChrome{false, width}));
        EXPECT_EQ(saved_sidebar_width(), kDefaultSidebarWidth);
    }
    ASSERT_TRUE(save_sidebar_chrome(*runtime, SidebarChrome{true, 210.0}));
    // The frame is still there although its file was removed above: saving the sidebar writes the
    // whole window state from memory.
    EXPECT_EQ(load_shell_state(dir.path()).window, (ShellWindowState{{true, 210.0}, frame}));
}

// Never calls install. Operations that can fail return the error, while the two saved_ getters
// fall back to no frame and the default width.
TEST_F(PinsTest, BeforeInstallationEveryOperationIsRefused) {
    const std::string text = "shell runtime is not initialized";
    EXPECT_EQ(to_string(mutate_pins(app("a"), true).error()), text);
    EXPECT_EQ(to_string(reorder_pins({}).error()), text);
    EXPECT_EQ(to_string(current_pins().error()), text);
    EXPECT_EQ(to_string(is_pinned(app("a")).error()), text);
    EXPECT_EQ(to_string(publish_pins().error()), text);
    EXPECT_EQ(to_string(publish_sidebar_actions().error()), text);
    EXPECT_EQ(saved_window_frame(), std::nullopt);
    EXPECT_EQ(saved_sidebar_width(), kDefaultSidebarWidth);
}

}  // namespace
}  // namespace orvane::shell
