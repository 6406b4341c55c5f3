/*
 * Takes the pins and window-state files through their whole cycle: text layout, parsing,
 * validation, loading at start-up and durable replacement. The layout, parsing and validation
 * tests work on values in memory, while the tests that touch the disk each use a temporary folder
 * of their own, so nothing passes between them. Loading is forgiving: a bad file is moved aside or
 * its values fall back, and the caller still gets a usable state. Writing is strict and reports
 * its failures. The last test joins the two by failing a write at one durable step after another
 * and reading the outcome back through load_shell_state.
 */
#include "orvane/shell/shell_files.h"

#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "ostrel/testing/temp_dir.h"
#include "ostrel/testing/durable_faults.h"
#include "ostrel/testing/files.h"

namespace orvane::shell {
namespace {

namespace fs = std::filesystem;

TEST(ShellFiles, FileTextsHaveTheFixedLayout) {
    PinCollection pins{1, {ShellPinTarget::ovapp("app.demo"), ShellPinTarget::bookmark("bm-1")}};
    EXPECT_EQ(pins_file_text(pins).value(),
              "{\n  \"version\": 1,\n  \"items\": [\n    {\n      \"kind\": \"ovapp\",\n      \"key\": \"app.demo\"\n"
              "    },\n    {\n      \"kind\": \"bookmark\",\n      \"key\": \"bm-1\"\n    }\n  ]\n}");
    // A default collection already carries version 1, and an empty list is written as [] on one
    // line instead of an opened block.
    EXPECT_EQ(pins_file_text(PinCollection{}).value(), "{\n  \"version\": 1,\n  \"items\": []\n}");

    ShellWindowState window;
    window.window = WindowFrame{10, -20.5, 800, 600, false};
    // Whole numbers keep a fraction (800 becomes 800.0), the untouched sidebar is expanded at
    // 148.0, and a false maximized flag is left out of the text altogether.
    EXPECT_EQ(window_state_file_text(window).value(),
              "{\n  \"sidebar\": {\n    \"expanded\": true,\n    \"expandedWidth\": 148.0\n  },\n"
              "  \"window\": {\n    \"x\": 10.0,\n    \"y\": -20.5,\n    \"width\": 800.0,\n    \"height\": 600.0\n  }\n}");
    window.window->maximized = true;
    EXPECT_NE(window_state_file_text(window).value().find("\"maximized\": true"), std::string::npos);

    // Writing and parsing must be exact opposites. The window is compared with maximized already
    // set, so the optional member is covered too.
    EXPECT_EQ(parse_pins_file(*pins_file_text(pins)).value(), pins);
    EXPECT_EQ(parse_window_state_file(*window_state_file_text(window)).value(), window);
}

TEST(ShellFiles, ReadingIgnoresOrderAndUnknownMembersButRefusesWrongShapes) {
    // Here items comes before version, key comes before kind, and there is an unknown member both
    // in the item and at the top level.
    auto pins = parse_pins_file(R"({"items":[{"key":"k","extra":1,"kind":"bookmark"}],"version":1,"other":[]})");
    ASSERT_TRUE(pins.has_value()) << pins.error().text;
    EXPECT_EQ(pins->items, std::vector{ShellPinTarget::bookmark("k")});

    // The integer 200 is accepted although the writer would put 200.0, and a null window reads as
    // no frame.
    auto window = parse_window_state_file(R"({"sidebar":{"expanded":false,"expandedWidth":200},"window":null})");
    ASSERT_TRUE(window.has_value()) << window.error().text;
    EXPECT_EQ(window->sidebar, (SidebarChrome{false, 200.0}));
    EXPECT_FALSE(window->window.has_value());

    // Each text breaks one rule: an unknown kind, a missing key, a negative version, a missing
    // version, and extra text after the closing brace.
    for (const char* bad : {R"({"version":1,"items":[{"kind":"folder","key":"k"}]})",
                            R"({"version":1,"items":[{"kind":"ovapp"}]})", R"({"version":-1,"items":[]})",
                            R"({"items":[]})", R"({"version":1,"items":[]} x)"})
        EXPECT_FALSE(parse_pins_file(bad).has_value()) << bad;
    // Unlike unknown members, missing ones are refused: the sidebar needs its width, and a window
    // object holding only x is not a frame.
    EXPECT_FALSE(parse_window_state_file(R"({"sidebar":{"expanded":true}})").has_value());
    EXPECT_FALSE(parse_window_state_file(R"({"sidebar":{"expanded":true,"expandedWidth":1},"window":{"x":1}})")
                     .has_value());
}

TEST(ShellFiles, PinCollectionChecks) {
    // Builds n distinct targets, app.0 up to app.(n-1), so the count alone decides whether the
    // limit is met.
    auto many = [](std::size_t n) {
        PinCollection c;
        for (std::size_t i = 0; i < n; ++i) c.items.push_back(ShellPinTarget::ovapp("app." + std::to_string(i)));
        return c;
    };
    // Nine entries but only eight distinct targets. This breaks the duplicate rule and goes past
    // eight entries at once, which pins down that the duplicate is the error reported.
    auto ninth_repeats_first = many(8);
    ninth_repeats_first.items.push_back(ShellPinTarget::ovapp("app.0"));

    struct Case {
        const char* name;
        PinCollection input;
        std::string error;
    };
    // Keys are trimmed before they are compared, so "a" and " a\t" are the same target and a key
    // of two blanks counts as empty.
    const Case cases[] = {
        {"version 2", PinCollection{2, {}}, "unsupported shell state version 2"},
        {"blank-only difference", PinCollection{1, {ShellPinTarget::ovapp("a"), ShellPinTarget::ovapp(" a\t")}},
         "invalid shell state: shell Pin store contains duplicate targets"},
        {"blank key", PinCollection{1, {ShellPinTarget::bookmark("  ")}},
         "invalid shell state: shell Pin target must not be empty"},
        {"nine distinct", many(9), "shell Pin limit reached (8)"},
        {"ninth repeats first", ninth_repeats_first,
         "invalid shell state: shell Pin store contains duplicate targets"},
    };
    for (const auto& c : cases) {
        auto r = validate_pin_collection(c.input);
        // An unexpected success has to stop the test here, because calling error() on a result
        // that holds a value is undefined behaviour.
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(to_string(r.error()), c.error) << c.name;
    }

    // The kind is part of a target's identity, so an ovapp and a bookmark may share the key x. The
    // returned collection holds the trimmed keys, not the ones passed in.
    auto same_key_other_kind = validate_pin_collection(
        PinCollection{1, {ShellPinTarget::ovapp(" x "), ShellPinTarget::bookmark("x")}});
    ASSERT_TRUE(same_key_other_kind.has_value());
    EXPECT_EQ(same_key_other_kind->items, (std::vector{ShellPinTarget::ovapp("x"), ShellPinTarget::bookmark("x")}));
    // Eight is the last size accepted; nine distinct targets were refused above.
    EXPECT_TRUE(validate_pin_collection(many(8)).has_value());
}

TEST(ShellFiles, StartUpQuarantinesBadFilesOneByOne) {
    ostrel::testing::TempDir dir;
    const auto pins = dir / std::string(kPinsFileName);
    const auto window = dir / std::string(kWindowFileName);
    // The JSON is well formed, but a width of -3 and a frame of width 0 are unusable. The load
    // keeps expanded as false, puts the width back to 148.0 and drops the frame.
    ostrel::testing::write_file(window, R"({"sidebar":{"expanded":false,"expandedWidth":-3},"window":{"x":1,"y":2,"width":0,"height":5}})");

    // The shape is right and only the version is unsupported, which is enough to have the file
    // renamed to .invalid and empty pins returned.
    ostrel::testing::write_file(pins, R"({"version":2,"items":[]})");
    auto loaded = load_shell_state(dir.path());
    EXPECT_EQ(loaded.pins, PinCollection{});
    EXPECT_TRUE(fs::exists(dir / "shell-pins-v1.json.invalid"));
    EXPECT_FALSE(fs::exists(pins));
    // Bad values in the window file fall back without setting the file aside.
    EXPECT_EQ(loaded.window, (ShellWindowState{SidebarChrome{false, 148.0}, std::nullopt}));
    EXPECT_TRUE(fs::exists(window));

    // The first load left .invalid behind and .invalid.1 is now occupied as well, so the next bad
    // file must move on to .invalid.2 without overwriting either.
    ostrel::testing::write_file(dir / "shell-pins-v1.json.invalid.1", "taken");
    ostrel::testing::write_file(pins, "{not json");
    EXPECT_EQ(load_shell_state(dir.path()).pins, PinCollection{});
    EXPECT_EQ(ostrel::testing::read_file(dir / "shell-pins-v1.json.invalid.2"), "{not json");
    EXPECT_EQ(ostrel::testing::read_file(dir / "shell-pins-v1.json.invalid.1"), "taken");
}

TEST(ShellFiles, StartUpRestoresALeftOverBackupAndIgnoresATemporaryFile) {
    ostrel::testing::TempDir dir;
    const PinCollection stored{1, {ShellPinTarget::bookmark("kept")}};
    // Only the backup exists, with no main pins file beside it. Loading must return its content
    // and also put it back under the main name.
    ostrel::testing::write_file(dir / "shell-pins-v1.json.bak", *pins_file_text(stored));
    ostrel::testing::write_file(dir / "shell-pins-v1.json.tmp", "{half");

    EXPECT_EQ(load_shell_state(dir.path()).pins, stored);
    EXPECT_TRUE(fs::exists(dir / std::string(kPinsFileName)));
    EXPECT_FALSE(fs::exists(dir / "shell-pins-v1.json.bak"));
    // Had the half-written temporary text been taken for the pins file, it would have failed to
    // parse and ended up here.
    EXPECT_FALSE(fs::exists(dir / "shell-pins-v1.json.invalid"));
}

TEST(ShellFiles, WritesReplaceWithoutLeavingABackup) {
    ostrel::testing::TempDir dir;
    // Neither folder level exists yet, so the first write has to create both.
    const auto state_dir = dir / "nested" / "app_state";
    const PinCollection first{1, {ShellPinTarget::ovapp("a")}};
    const PinCollection second{1, {ShellPinTarget::ovapp("b")}};
    ASSERT_TRUE(write_pins_file(state_dir, first).has_value());
    // A leftover temporary file must neither block the next write nor leak its text into the
    // result, and it must be gone afterwards.
    ostrel::testing::write_file(state_dir / "shell-pins-v1.json.tmp", "stale");
    ASSERT_TRUE(write_pins_file(state_dir, second).has_value());

    EXPECT_EQ(ostrel::testing::read_file(state_dir / std::string(kPinsFileName)), *pins_file_text(second));
    EXPECT_FALSE(fs::exists(state_dir / "shell-pins-v1.json.bak"));
    EXPECT_FALSE(fs::exists(state_dir / "shell-pins-v1.json.tmp"));

    // A file where the folder should be fails before anything is written.
    ostrel::testing::write_file(dir / "plain", "x");
    auto failed = write_pins_file(dir / "plain", first);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, ShellError::Kind::Io);
    // rfind with position 0 is a starts-with test. Only the prefix is compared, because the text
    // after it comes from the system and varies.
    EXPECT_EQ(to_string(failed.error()).rfind("shell state I/O failed: create " + (dir / "plain").string() + ": ", 0), 0u)
        << to_string(failed.error());
}

TEST(ShellFiles, QuarantineOfAMissingFileDoesNothing) {
    ostrel::testing::TempDir dir;
    // The outer result says that no I/O error happened; the empty inner value says that no file
    // was moved.
    auto r = quarantine_state_file(dir.path(), kPinsFileName);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
}

// A write that fails at any durable step reports the failure with the old file
// back in place (or succeeds with the new one); start-up never falls back to
// the defaults.
TEST(ShellFiles, EveryFailedDurableStepLeavesOldOrNewState) {
    const PinCollection old_pins{1, {ShellPinTarget::ovapp("app.old")}};
    const PinCollection new_pins{1, {ShellPinTarget::ovapp("app.new"), ShellPinTarget::bookmark("bm")}};
    // Neither the old nor the new window state equals the defaults (148 wide, no frame), so a
    // silent fall back to the defaults cannot pass for either of them.
    ShellWindowState old_window;
    old_window.sidebar.expanded_width = 200;
    ShellWindowState new_window;
    new_window.window = WindowFrame{1, 2, 640, 480, false};

    ostrel::testing::TempDir dir;
    // restore writes the old content, save makes one write and tells whether it succeeded, and
    // check compares a loaded state with the new value after a success or the old one after a
    // failure.
    struct Case {
        std::string_view name;
        std::function<void()> restore;
        std::function<bool()> save;
        std::function<bool(const LoadedShellState&, bool)> check;
    };
    // The lambdas hold references to the locals above, so the cases must not outlive this test
    // body.
    const Case cases[] = {
        {kPinsFileName,
         [&] { ostrel::testing::write_file(dir / kPinsFileName, pins_file_text(old_pins).value()); },
         [&] { return write_pins_file(dir.path(), new_pins).has_value(); },
         [&](const LoadedShellState& s, bool saved) { return s.pins == (saved ? new_pins : old_pins); }},
        {kWindowFileName,
         [&] { ostrel::testing::write_file(dir / kWindowFileName, window_state_file_text(old_window).value()); },
         [&] { return write_window_state_file(dir.path(), new_window).has_value(); },
         [&](const LoadedShellState& s, bool saved) { return s.window == (saved ? new_window : old_window); }},
    };
    for (const auto& c : cases) {
        // The state is read back from disk on each callback, so it is the files that are judged
        // and not anything kept in memory by the writer.
        ostrel::testing::fail_each_durable_step(c.restore, c.save, [&](int k, bool saved) {
            EXPECT_TRUE(c.check(load_shell_state(dir.path()), saved)) << c.name << " step " << k << " saved " << saved;
        });
    }
}

}  // namespace
}  // namespace orvane::shell
