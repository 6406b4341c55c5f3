// The bookmark store, its commands and feed, bookmark Pins and the export.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>
#include <nlohmann/json.hpp>

#include "orvane/browser_shell/bookmarks.h"
#include "orvane/browser_shell/browser_shell_state.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/service/native_runtime.h"
#include "orvane/app_context/context_owner.h"
#include "orvane/service/host_services.h"
#include "orvane/shell/shell_runtime.h"
#include "orvane/shell/testing/recording_pins_host.h"
#include "ostrel/testing/durable_faults.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::browser_shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using ostrel::testing::read_file;
using ostrel::testing::write_file;
using Kind = OvAppError::Kind;

std::atomic<int> g_hook_calls{0};

class BookmarksTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(install_bookmarks_changed_hook([] { ++g_hook_calls; })); }
    BrowserShellState shell_state;
    shell::ActiveShell active_shell;

    fs::path file() const { return bookmarks_file_path(dir.path()); }
    CommandResult run(CommandResult (*command)(const CommandContext&, const CommandInput&, CancelSignal),
                      CommandInput input) {
        return command(context, input, nullptr);
    }
    // Runs a command that must succeed and gives its answer as JSON.
    ordered_json ok(CommandResult (*command)(const CommandContext&, const CommandInput&, CancelSignal),
                    std::string input) {
        auto answer = run(command, std::move(input));
        EXPECT_TRUE(answer.has_value()) << (answer ? "" : ovapp::to_string(answer.error()));
        return answer ? ordered_json::parse(*answer) : ordered_json();
    }
    BookmarksSnapshot stored() {
        auto loaded = load_bookmarks(dir.path());
        EXPECT_TRUE(loaded.has_value());
        return loaded ? *loaded : BookmarksSnapshot{};
    }

    ostrel::testing::TempDir dir;
    CommandContext context{dir.path(), {}, {}};
};

std::string error_of(const CommandResult& r) { return r ? std::string("(success)") : ovapp::to_string(r.error()); }

// ---- Store and file --------------------------------------------------------------------

TEST_F(BookmarksTest, AGoldenFileAfterAddsGroupCommandsAndARename) {
    EXPECT_EQ(stored(), BookmarksSnapshot{});
    EXPECT_FALSE(fs::exists(file())) << "reading creates nothing";

    const auto a = ok(add_bookmark_command, R"({"url":" https://Example.com/a ","title":"Ä & co"})");
    EXPECT_EQ(a["created"], true);
    const auto work = ok(create_group_command, R"({"name":"  Work "})");
    EXPECT_EQ(work["name"], "Work");
    const auto b = ok(add_bookmark_command, fmt::format(R"(["https://user@docs.example:8080/b?x=1", "  ", "{}"])",
                                                        work["id"].get<std::string>()));
    EXPECT_EQ(b["entry"]["title"], "user@docs.example:8080");
    ok(create_group_command, R"({"name":"work"})");  // another case is another name
    ok(rename_group_command, fmt::format(R"({{"id":"{}","name":"Projects"}})", work["id"].get<std::string>()));
    ok(rename_bookmark_command, fmt::format(R"({{"id":"{}","title":" B "}})", b["entry"]["id"].get<std::string>()));

    // The same page under another spelling: the stored entry, unchanged, even with a group that is not there.
    const auto again = ok(add_bookmark_command, R"({"url":"HTTPS://EXAMPLE.COM/a/#top","title":"x","groupId":"none"})");
    EXPECT_EQ(again["created"], false);
    EXPECT_EQ(again["entry"], a["entry"]);

    const auto s = stored();
    ASSERT_EQ(s.entries.size(), 2u);
    ASSERT_EQ(s.groups.size(), 2u);
    const auto golden = fmt::format(R"({{
  "version": 1,
  "groups": [
    {{
      "id": "{}",
      "name": "Projects"
    }},
    {{
      "id": "{}",
      "name": "work"
    }}
  ],
  "entries": [
    {{
      "id": "{}",
      "url": "https://Example.com/a",
      "title": "Ä & co",
      "createdAtMs": {}
    }},
    {{
      "id": "{}",
      "url": "https://user@docs.example:8080/b?x=1",
      "title": "B",
      "groupId": "{}",
      "createdAtMs": {}
    }}
  ]
}})",
                                    s.groups[0].id, s.groups[1].id, s.entries[0].id, s.entries[0].created_at_ms,
                                    s.entries[1].id, s.groups[0].id, s.entries[1].created_at_ms);
    EXPECT_EQ(read_file(file()), golden);
    EXPECT_TRUE(s.groups[0].id.starts_with('g') && s.entries[0].id.starts_with('b'));
}

// Many adds through one index (as an import makes them) keep the store's rules.
TEST(BookmarkIndexTest, OneIndexServesManyAddsAndTheGroupsAppendedMeanwhile) {
    BookmarksSnapshot s;
    s.groups = {{"g1", "G"}};
    s.entries = {{"b0", "https://Known.example/", "K", std::nullopt, 0}};
    BookmarkIndex index(s);
    s.groups.push_back({"g2", "H"});
    index.add_group(s);
    for (int i = 0; i < 500; ++i) {
        const auto url = fmt::format("https://h{}.example/p", i);
        const auto added = add_bookmark(s, index, url, std::nullopt, i % 2 ? "g1" : "g2");
        ASSERT_TRUE(added && added->created) << url;
        const auto again = add_bookmark(s, index, fmt::format("HTTPS://H{}.EXAMPLE/p#x", i), "other", "none");
        ASSERT_TRUE(again.has_value()) << url;
        EXPECT_FALSE(again->created);
        EXPECT_EQ(again->entry, added->entry);
    }
    EXPECT_EQ(s.entries.size(), 501u);
    const auto known = add_bookmark(s, index, "https://known.example", std::nullopt, std::nullopt);
    ASSERT_TRUE(known.has_value());
    EXPECT_EQ(known->entry.id, "b0");
    EXPECT_EQ(add_bookmark(s, index, "https://new.example", std::nullopt, "g3").error().message,
              "bookmark group not found: g3");
    EXPECT_EQ(index.group_by_name.at("H"), 1u);
}

TEST(BookmarkIds, CarryTheTimeAndAProcessWideCounter) {
    const auto first = new_bookmark_id('b');
    const auto second = new_bookmark_id('g');
    const auto counter = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); };
    EXPECT_EQ(counter(second), counter(first) + 1);
    EXPECT_EQ(second.front(), 'g');
    EXPECT_NE(first.substr(1), second.substr(1));
}

TEST_F(BookmarksTest, ReadsLenientlyAndSetsUnparsableFilesAside) {
    write_file(file(),
               R"( {"entries":[["b1","https://a.example"],{"url":"https://b.example","id":"b2","groupId":null,"x":[1]}],
                          "unknown":{"deep":[true]}} )");
    auto read = stored();
    EXPECT_EQ(read.version, 0u);
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[0], (BookmarkEntry{"b1", "https://a.example", "", std::nullopt, 0}));
    EXPECT_EQ(read.entries[1].group_id, std::nullopt);
    ok(reorder_groups_command, R"({"orderedIds":[]})");  // an unchanged change still writes version 1
    EXPECT_EQ(stored().version, 1u);
    EXPECT_EQ(read_file(file()).find("groupId"), std::string::npos);

    const char* corrupt[] = {
        R"({"entries":[)",
        R"({"entries":[]} x)",
        R"({"version":1,"version":1})",
        R"({"entries":[{"id":"b1"}]})",
        R"({"entries":[{"id":"b1","url":"https://a.example","createdAtMs":-1}]})",
    };
    log::testing::LogCapture logs;
    for (const char* text : corrupt) {
        write_file(file(), text);
        EXPECT_EQ(stored(), BookmarksSnapshot{}) << text;
        EXPECT_FALSE(fs::exists(file())) << text;
        EXPECT_EQ(read_file(file().string() + ".corrupt"), text) << "the newest is at .corrupt";
    }
    EXPECT_EQ(read_file(file().string() + ".corrupt.1"), corrupt[0]) << "older ones are kept, numbered";
    EXPECT_EQ(read_file(file().string() + ".corrupt.4"), corrupt[3]);
    const auto lines = logs.containing("[BrowserBookmarks] corrupt " + file().string() + ": ");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1].message(), "[BrowserBookmarks] corrupt " + file().string() +
                                      ": trailing characters at line 1 column 16; starting fresh");

    write_file(file(), "{\"entries\":[{\"id\":\"b\xff\",\"url\":\"https://a.example\"}]}");
    const auto not_utf8 = load_bookmarks(dir.path());
    ASSERT_FALSE(not_utf8.has_value());
    EXPECT_EQ(not_utf8.error().kind, Kind::IoError);
    EXPECT_TRUE(not_utf8.error().message.starts_with("read " + file().string() + ": ")) << not_utf8.error().message;
    EXPECT_TRUE(fs::exists(file())) << "an unreadable file is not moved";
}

// A corrupt file that cannot be set aside is never started over: the load fails.
TEST_F(BookmarksTest, ACorruptFileThatCannotBeSetAsideFailsTheLoad) {
    std::expected<BookmarksSnapshot, OvAppError> last;
    ostrel::testing::fail_each_durable_step(
        [&] {
            fs::remove_all(dir.path() / "app_state");
            write_file(file().string() + ".corrupt", "older");
            write_file(file(), "{");
        },
        [&] { return (last = load_bookmarks(dir.path())).has_value(); },
        [&](int k, bool loaded) {
            if (!loaded) {
                EXPECT_EQ(last.error().kind, Kind::IoError) << "step " << k;
                EXPECT_TRUE(last.error().message.starts_with("set aside " + file().string() + ": ")) << "step " << k;
            }
            // The unread file is at its name or at .corrupt; the older copy is kept.
            const auto corrupt = read_file(file().string() + ".corrupt");
            EXPECT_TRUE(read_file(file()) == "{" || corrupt == "{") << "step " << k;
            EXPECT_TRUE(corrupt == "older" || read_file(file().string() + ".corrupt.1") == "older") << "step " << k;
            EXPECT_TRUE(load_bookmarks(dir.path()).has_value()) << "step " << k << ": without the fault it loads";
        });

    // A set-aside that fails outright: the load is an IoError and the file stays.
    fs::remove_all(dir.path() / "app_state");
    write_file(file(), "{");
    fs::create_directories(file().string() + ".corrupt");  // the bare name taken, the numbered ones free
    ASSERT_EQ(::chmod(file().parent_path().c_str(), 0500), 0);
    const auto refused = load_bookmarks(dir.path());
    ::chmod(file().parent_path().c_str(), 0700);
    if (::geteuid() != 0) {
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind, Kind::IoError);
        EXPECT_TRUE(refused.error().message.starts_with("set aside " + file().string() + ": "));
        EXPECT_EQ(read_file(file()), "{");
    }
}

TEST_F(BookmarksTest, EveryFailedStepOfASaveKeepsWhatWasSavedBefore) {
    BookmarksSnapshot before;
    ASSERT_TRUE(add_bookmark(before, "https://a.example", "A", std::nullopt));
    ASSERT_TRUE(add_bookmark(before, "https://b.example", "B", std::nullopt));
    BookmarksSnapshot after = before;
    ASSERT_TRUE(add_bookmark(after, "https://c.example", "C", std::nullopt));
    ostrel::testing::fail_each_durable_step(
        [&] {
            fs::remove_all(dir.path() / "app_state");
            ASSERT_TRUE(save_bookmarks(dir.path(), before));
        },
        [&] { return save_bookmarks(dir.path(), after).has_value(); },
        [&](int k, bool saved) {
            const auto loaded = load_bookmarks(dir.path());
            ASSERT_TRUE(loaded.has_value()) << "step " << k << ": " << ovapp::to_string(loaded.error());
            EXPECT_EQ(*loaded, saved ? after : before) << "step " << k;
            EXPECT_FALSE(fs::exists(file().string() + ".bak")) << "step " << k;
        });

    // The steps whose failures are named: a stale .bak is removed, a .tmp in the way refuses the write.
    write_file(file().string() + ".bak", "stale");
    ASSERT_TRUE(save_bookmarks(dir.path(), before));
    EXPECT_FALSE(fs::exists(file().string() + ".bak"));
    fs::create_directories(file().string() + ".tmp/x");
    const auto blocked = save_bookmarks(dir.path(), after);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_TRUE(blocked.error().message.starts_with("write " + file().string() + ".tmp: ")) << blocked.error().message;
    fs::remove_all(file().string() + ".tmp");
    fs::create_directories(file().string() + ".bak/x");
    const auto no_backup = save_bookmarks(dir.path(), after);
    ASSERT_FALSE(no_backup.has_value());
    EXPECT_TRUE(no_backup.error().message.starts_with("remove " + file().string() + ".bak: "))
        << no_backup.error().message;
    fs::remove_all(file().string() + ".bak");
    EXPECT_EQ(stored(), before);

    // A save cut short after the file went to .bak: the next load restores it.
    fs::rename(file(), file().string() + ".bak");
    EXPECT_EQ(stored(), before);
    EXPECT_TRUE(fs::exists(file()));
}

// ---- Command layer -----------------------------------------------------------------------

TEST_F(BookmarksTest, InputsAreDecodedStrictlyBeforeAnythingIsTouched) {
    struct Case {
        std::optional<std::string> input;
        const char* error;  // the display text, or its beginning when it ends in "…"
    };
    const Case cases[] = {
        {std::nullopt, "Invalid parameter: Missing input"},
        {"", "Invalid parameter: Invalid input JSON: …"},
        {"null", "Invalid parameter: Invalid input JSON: invalid type: null, expected struct IdInput…"},
        {R"({"id":"a","id":"b"})", "Invalid parameter: Invalid input JSON: duplicate field `id` at line 1 column…"},
        {"[]", "Invalid parameter: Invalid input JSON: invalid length 0, expected struct IdInput with 1 element…"},
        {R"(["a","b"])", "Invalid parameter: Invalid input JSON: …"},
        {R"({"id":"a"} {})", "Invalid parameter: Invalid input JSON: trailing characters at line 1 column 12"},
        {R"({"id":"a","other":[1,{"x":2}]})", "bookmark not found: a not found"},
        {R"(["a"])", "bookmark not found: a not found"},
    };
    for (const auto& c : cases) {
        const auto got = error_of(run(remove_bookmark_command, c.input));
        std::string_view want = c.error;
        if (want.ends_with("…")) {
            want.remove_suffix(std::string_view("…").size());
            EXPECT_TRUE(got.starts_with(want)) << got;
        } else {
            EXPECT_EQ(got, want);
        }
    }
    EXPECT_FALSE(fs::exists(file()));

    // A null optional field is the same as none.
    EXPECT_EQ(ok(add_bookmark_command, R"({"url":"https://a.example/x","title":null})")["entry"]["title"], "a.example");
    EXPECT_EQ(is_id_permutation({"a", "b"}, {"b", "a"}), true);
    EXPECT_EQ(is_id_permutation({"a", "b"}, {"a", "a"}), false);
    EXPECT_EQ(is_id_permutation({"a"}, {"a", "a"}), false);
    EXPECT_EQ(is_id_permutation({}, {}), true);
}

TEST_F(BookmarksTest, EachChangeSavesPublishesOnceAndCallsTheHookAfterUnlocking) {
    auto feed = bookmarks_change_feed().subscribe();
    // The hook may read bookmarks: the store lock is free when it runs.
    const int hooks = g_hook_calls;
    ok(add_bookmark_command, R"({"url":"https://a.example"})");
    ok(add_bookmark_command, R"({"url":"https://a.example"})");  // known: still saved and published
    EXPECT_EQ(g_hook_calls - hooks, 2);
    EXPECT_TRUE(feed.try_recv().has_value());
    EXPECT_TRUE(feed.try_recv().has_value());

    const auto before = read_file(file());
    const std::pair<CommandResult (*)(const CommandContext&, const CommandInput&, CancelSignal), const char*>
        refused[] = {
            {add_bookmark_command, R"({"url":"   "})"},
            {add_bookmark_command, R"({"url":"example.com"})"},
            {add_bookmark_command, R"({"url":"https://new.example","groupId":"g0"})"},
            {rename_bookmark_command, R"({"id":"none","title":"  "})"},
            {move_bookmark_command, R"({"id":"none","groupId":"none"})"},
            {create_group_command, R"({"name":" "})"},
            {reorder_groups_command, R"({"orderedIds":["x"]})"},
            {delete_group_command, R"({"id":"none"})"},
        };
    const char* messages[] = {
        "Invalid parameter: bookmark url must not be empty",
        "Invalid parameter: bookmark url must be an http or https URL with a host",
        "bookmark group not found: g0 not found",
        "Invalid parameter: bookmark title must not be empty",
        "bookmark group not found: none not found",
        "Invalid parameter: group name must not be empty",
        "Invalid parameter: orderedIds must be a permutation of all group ids",
        "bookmark group not found: none not found",
    };
    for (std::size_t i = 0; i < std::size(refused); ++i)
        EXPECT_EQ(error_of(run(refused[i].first, refused[i].second)), messages[i]) << refused[i].second;
    EXPECT_EQ(read_file(file()), before);
    EXPECT_EQ(g_hook_calls - hooks, 2);
    EXPECT_EQ(feed.try_recv().error().kind, messaging::BroadcastRecvError::Kind::Empty);
}

TEST_F(BookmarksTest, EntryAndGroupCommandsKeepOrderAndScope) {
    const auto g = ok(create_group_command, R"({"name":"G"})")["id"].get<std::string>();
    const auto h = ok(create_group_command, R"({"name":"H"})")["id"].get<std::string>();
    const auto add = [&](const char* url, std::optional<std::string> group) {
        ordered_json in{{"url", url}};
        if (group) in["groupId"] = *group;
        return ok(add_bookmark_command, in.dump())["entry"]["id"].get<std::string>();
    };
    const auto a = add("https://a.example", g);
    const auto x = add("https://x.example", std::nullopt);
    const auto b = add("https://b.example", g);
    const auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& e : stored().entries) out.push_back(e.id);
        return out;
    };

    ok(reorder_bookmarks_command, fmt::format(R"({{"groupId":"{}","orderedIds":["{}","{}"]}})", g, b, a));
    EXPECT_EQ(ids(), (std::vector{b, x, a})) << "only the group's places are reordered";
    EXPECT_EQ(error_of(run(reorder_bookmarks_command,
                           fmt::format(R"({{"groupId":"{}","orderedIds":["{}","{}"]}})", g, b, b))),
              "Invalid parameter: orderedIds must be a permutation of the group's bookmarks");
    ok(reorder_bookmarks_command, fmt::format(R"({{"orderedIds":["{}"]}})", x));
    ok(reorder_bookmarks_command, R"({"groupId":"nothing","orderedIds":[]})");

    EXPECT_EQ(ok(move_bookmark_command, fmt::format(R"({{"id":"{}","groupId":null}})", b))["groupId"], nullptr);
    EXPECT_EQ(ids(), (std::vector{b, x, a})) << "a move keeps the place";
    EXPECT_EQ(ok(bookmark_status_command, R"({"url":"HTTPS://B.example/"})")["entry"]["id"], b);
    EXPECT_EQ(ok(bookmark_status_command, R"({"url":""})").dump(), R"({"bookmarked":false})");

    EXPECT_EQ(ok(rename_group_command, fmt::format(R"({{"id":"{}","name":"G"}})", g))["name"], "G");
    EXPECT_EQ(error_of(run(rename_group_command, R"({"id":"missing","name":" H "})")),
              "Invalid parameter: group already exists: H");
    ok(reorder_groups_command, fmt::format(R"([["{}","{}"]])", h, g));
    EXPECT_EQ(stored().groups.front().id, h);
    ok(delete_group_command, fmt::format(R"({{"id":"{}"}})", g));
    EXPECT_EQ(stored().entries.back(), (BookmarkEntry{a, "https://a.example", "a.example", std::nullopt,
                                                      stored().entries.back().created_at_ms}));

    // Without a shell runtime the Pin step of a removal fails; the removal stays saved.
    EXPECT_EQ(error_of(run(toggle_bookmark_command, R"({"url":"https://x.example/"})")),
              "Runtime error: shell runtime is not initialized");
    EXPECT_EQ(ok(bookmark_status_command, R"({"url":"https://x.example"})").dump(), R"({"bookmarked":false})");
}

TEST_F(BookmarksTest, OverlongUrlsTitlesAndNamesAreRefusedBeforeTheFileChanges) {
    const auto url_of = [](std::size_t bytes) {
        std::string url = "https://a.example/";
        url.resize(bytes, 'x');
        return url;
    };
    const std::string title(kMaxBookmarkTitleBytes, 't');
    ok(add_bookmark_command, ordered_json{{"url", url_of(kMaxBookmarkUrlBytes)}, {"title", title}}.dump());
    const auto id = stored().entries.at(0).id;
    const auto before = read_file(file());

    const std::string url_error = "Invalid parameter: bookmark url must be at most 2097152 bytes";
    const std::string long_title = " " + title + "t ";
    struct Case {
        CommandResult (*command)(const CommandContext&, const CommandInput&, CancelSignal);
        std::string input;
        std::string error;
    };
    const Case cases[] = {
        {add_bookmark_command, ordered_json{{"url", url_of(kMaxBookmarkUrlBytes + 1)}}.dump(), url_error},
        {toggle_bookmark_command, ordered_json{{"url", url_of(kMaxBookmarkUrlBytes + 1)}}.dump(), url_error},
        {add_bookmark_command, ordered_json{{"url", "https://b.example/"}, {"title", long_title}}.dump(),
         "Invalid parameter: bookmark title must be at most 4096 bytes"},
        {rename_bookmark_command, ordered_json{{"id", id}, {"title", long_title}}.dump(),
         "Invalid parameter: bookmark title must be at most 4096 bytes"},
        {create_group_command, ordered_json{{"name", long_title}}.dump(),
         "Invalid parameter: group name must be at most 4096 bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(run(c.command, c.input)), c.error) << c.input.substr(0, 80);
    EXPECT_EQ(read_file(file()), before);

    // A title derived from a long authority is cut at a character's start.
    BookmarksSnapshot s;
    std::string host;
    for (std::size_t i = 0; i < kMaxBookmarkTitleBytes; i += 2) host += "\xc3\xa9";  // é
    auto added = add_bookmark(s, "https://x" + host + "/", std::nullopt, std::nullopt);
    ASSERT_TRUE(added.has_value());
    EXPECT_LE(added->entry.title.size(), kMaxBookmarkTitleBytes);
    EXPECT_EQ(added->entry.title, utf8_prefix("x" + host, kMaxBookmarkTitleBytes));
    EXPECT_EQ(added->entry.title.size() % 2, 1u) << "the last whole character is kept, not half of one";
}

// ---- Edit commands -----------------------------------------------------------------------

TEST_F(BookmarksTest, EditCommandsApplyOrLogWithoutReporting) {
    const auto g = ok(create_group_command, R"({"name":"Work"})")["id"].get<std::string>();
    const auto a = ok(add_bookmark_command, R"({"url":"https://a.example"})")["entry"]["id"].get<std::string>();
    log::testing::LogCapture logs;
    const auto apply = [&](const std::string& json) { apply_bookmarks_command(dir.path(), json); };

    apply(fmt::format(R"({{"id":"{}","name":" Work ","op":"createGroupAndMove"}})", a));
    EXPECT_EQ(stored().groups.size(), 1u);
    EXPECT_EQ(stored().entries[0].group_id, g);
    apply(fmt::format(R"(["move","{}"])", a));
    EXPECT_EQ(stored().entries[0].group_id, std::nullopt);
    apply(fmt::format(R"({{"op":"createGroupAndMove","id":"{}","name":"work"}})", a));
    EXPECT_EQ(stored().groups.size(), 2u) << "letter case makes another group";
    apply(R"({"op":"createGroupAndMove","id":"missing","name":"New"})");
    EXPECT_EQ(stored().groups.size(), 2u) << "a failed move adds no group";
    apply(fmt::format(R"({{"op":"deleteGroup","id":"{}","title":"ignored"}})", g));
    EXPECT_EQ(stored().groups.size(), 1u);
    apply(R"({"op":"setPinned","id":"missing","pinned":true})");  // silent

    for (const char* bad :
         {R"({"op":"Rename","id":"a","title":"t"})", R"({"op":"rename","id":"a","id":"b","title":"t"})",
          R"({"op":"setPinned","id":"a","pinned":"yes"})", R"({"id":"a"})", R"(["rename","a","t"] x)"})
        apply(bad);
    const auto lines = logs.messages("orvane_browser_shell::bookmarks");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "[BrowserBookmarks] command failed: bookmark not found: missing not found");
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].starts_with("[BrowserBookmarks] bad command: ")) << lines[i];
    EXPECT_NE(lines[1].find("`Rename`"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("duplicate field `id`"), std::string::npos) << lines[2];
}

// ---- View and feed -----------------------------------------------------------------------

class WatchTest : public BookmarksTest {
protected:
    void SetUp() override {
        BookmarksTest::SetUp();
        context.executor = io.get_executor();
    }
    WatchMessage next(WatchReceiver& rx) {
        auto got = rx.receive_for(ostrel::testing::kWaitLimit);  // patience, not a timing
        EXPECT_TRUE(got.has_value());
        return got ? std::move(*got) : WatchMessage(std::unexpected(OvAppError::runtime("nothing came")));
    }
    static std::size_t entry_count(const WatchMessage& m) {
        return m ? ordered_json::parse(*m)["entries"].size() : 999;
    }
    asio::io_context io;
};

TEST_F(WatchTest, AWatcherGetsTheViewThenEachChangeAndEndsOnCancel) {
    EXPECT_EQ(list_bookmarks(context, std::nullopt, nullptr),
              R"({"version":1,"groups":[],"entries":[],"pinnedIds":[]})");
    auto cancel = std::make_shared<ovapp::bridge::Signal>();
    auto rx = watch_bookmarks(context, std::nullopt, cancel);
    std::jthread runner([&] { io.run(); });
    EXPECT_EQ(entry_count(next(rx)), 0u);
    ok(add_bookmark_command, R"({"url":"https://a.example"})");
    ok(add_bookmark_command, R"({"url":"https://b.example"})");
    EXPECT_EQ(entry_count(next(rx)), 1u);
    EXPECT_EQ(entry_count(next(rx)), 2u);
    cancel->fire();
    EXPECT_EQ(rx.receive_for(ostrel::testing::kWaitLimit).error(), messaging::RecvError::Closed) << "no error message";
}

TEST_F(WatchTest, ALaggingWatcherRereadsTheFileThenReadsWhatTheFeedKept) {
    auto cancel = std::make_shared<ovapp::bridge::Signal>();
    auto rx = watch_bookmarks(context, std::nullopt, cancel);
    std::optional<WatchMessage> first;
    while (!first) {
        if (auto got = rx.try_receive())
            first = std::move(*got);
        else
            io.run_one();
    }
    ASSERT_TRUE(first->has_value());
    // 40 changes while the watcher's executor does not run: it falls 8 behind.
    ok(add_bookmark_command, R"({"url":"https://file.example"})");
    for (std::size_t n = 2; n <= 40; ++n) {
        BookmarksSnapshot s;
        s.entries.resize(n);
        publish_bookmarks(std::move(s));
    }
    std::jthread runner([&] { io.run(); });
    EXPECT_EQ(entry_count(next(rx)), 1u) << "the view rebuilt from the file";
    for (std::size_t n = 9; n <= 40; ++n) EXPECT_EQ(entry_count(next(rx)), n);
    cancel->fire();
}

TEST_F(WatchTest, AWatchWhoseStoreCannotBeReadEndsWithTheError) {
    write_file(file(), "\xff");
    auto rx = watch_bookmarks(context, std::nullopt, nullptr);
    io.run();
    const auto message = next(rx);
    ASSERT_FALSE(message.has_value());
    EXPECT_EQ(message.error().kind, Kind::IoError);
    EXPECT_EQ(rx.try_receive().error(), messaging::RecvError::Closed);
}

// ---- Pins -------------------------------------------------------------------------------

class PinsTest : public BookmarksTest {
protected:
    void SetUp() override {
        BookmarksTest::SetUp();
        service::install_app_data_dir(dir.path());
    }
    app_context::AppContext app_context;
    service::HostServices services;
    void install(std::vector<shell::ShellPinTarget> pins) {
        shell::LoadedShellState loaded;
        loaded.pins.items = std::move(pins);
        fs::create_directories(dir.path() / "shell");
        shell::init_active_shell_state(dir.path() / "shell", loaded, host);
    }
    std::string add(const char* url) {
        return ok(add_bookmark_command, fmt::format(R"({{"url":"{}"}})", url))["entry"]["id"].get<std::string>();
    }
    std::shared_ptr<shell::testing::RecordingPinsHost> host = std::make_shared<shell::testing::RecordingPinsHost>();
};

// A page that reads the list again names the view it holds: it is told the
// view is unchanged until a change (of the file or of the pins) is made.
TEST_F(PinsTest, AListNamingTheViewItHoldsIsToldItIsUnchangedUntilAChange) {
    install({});
    const auto first = ok(list_bookmarks, "{}");
    ASSERT_TRUE(first.contains("tag")) << first;
    const auto tag = first["tag"].get<std::string>();
    const auto unless = [](const std::string& t) { return ordered_json{{"unless", t}}.dump(); };
    EXPECT_EQ(ok(list_bookmarks, unless(tag)), ordered_json::parse(R"({"unchanged":true})"));

    const auto id = ok(add_bookmark_command, R"({"url":"https://a.example"})")["entry"]["id"].get<std::string>();
    const auto added = ok(list_bookmarks, unless(tag));
    ASSERT_EQ(added["entries"].size(), 1u) << added;
    ASSERT_TRUE(added.contains("tag")) << added;
    EXPECT_NE(added["tag"], tag);
    const auto second = added["tag"].get<std::string>();
    EXPECT_EQ(ok(list_bookmarks, unless(second)), ordered_json::parse(R"({"unchanged":true})"));

    ASSERT_TRUE(ok(set_pinned_command, ordered_json{{"id", id}, {"pinned", true}}.dump()).is_object());
    const auto pinned = ok(list_bookmarks, unless(second));
    EXPECT_EQ(pinned["pinnedIds"], ordered_json::array({id})) << pinned;

    // The first entries in the page's order: the ungrouped, then each group's.
    const auto g = ok(create_group_command, R"({"name":"G"})")["id"].get<std::string>();
    const auto h = ok(create_group_command, R"({"name":"H"})")["id"].get<std::string>();
    for (const auto& [url, group] : {std::pair{"https://h.example", h}, {"https://g.example", g}, {"https://x.example", ""}})
        ok(add_bookmark_command, group.empty() ? ordered_json{{"url", url}}.dump()
                                               : ordered_json{{"url", url}, {"groupId", group}}.dump());
    const auto urls = [](const ordered_json& v) {
        std::vector<std::string> out;
        for (const auto& e : v["entries"]) out.push_back(e["url"].get<std::string>());
        return out;
    };
    const auto part = ok(list_bookmarks, R"({"first":3})");
    EXPECT_EQ(urls(part), (std::vector<std::string>{"https://a.example", "https://x.example", "https://g.example"}));
    EXPECT_EQ(part["partial"], true);
    EXPECT_EQ(part["total"], 4);
    EXPECT_FALSE(part.contains("tag")) << "a part is never taken for the whole view";
    const auto whole = ok(list_bookmarks, R"({"first":4})");
    EXPECT_EQ(whole["entries"].size(), 4u);
    EXPECT_FALSE(whole.contains("partial"));
    EXPECT_TRUE(whole.contains("tag"));

    // Without input the view is as ever, without a tag; a bad input is refused.
    EXPECT_FALSE(ordered_json::parse(*list_bookmarks(context, std::nullopt, nullptr)).contains("tag"));
    EXPECT_FALSE(list_bookmarks(context, R"({"unless":1})", nullptr).has_value());
}

TEST_F(PinsTest, TheNinthPinIsRefusedWithTheLimitWhileUnpinningWorks) {
    EXPECT_EQ(error_of(shell_pins_command(context, std::nullopt, nullptr)),
              "Runtime error: shell runtime is not initialized");
    std::vector<shell::ShellPinTarget> seven;
    for (int i = 0; i < 7; ++i) seven.push_back(shell::ShellPinTarget::ovapp(fmt::format("app.{}", i)));
    install(seven);
    const auto a = add("https://a.example");
    const auto b = add("https://b.example");
    auto feed = bookmarks_change_feed().subscribe();

    EXPECT_EQ(ok(set_pinned_command, fmt::format(R"({{"id":"{}","pinned":true}})", a)).dump(), R"({"pinned":true})");
    EXPECT_TRUE(feed.try_recv().has_value()) << "watchers see the new mark";
    EXPECT_EQ(ordered_json::parse(list_bookmarks(context, std::nullopt, nullptr).value())["pinnedIds"],
              ordered_json::array({a}));
    ok(set_pinned_command, fmt::format(R"({{"id":"{}","pinned":true}})", a));  // already pinned: nothing more
    EXPECT_EQ(host->shown.size(), 1u);

    const auto ninth = set_pinned_command(context, fmt::format(R"({{"id":"{}","pinned":true}})", b), nullptr);
    ASSERT_FALSE(ninth.has_value());
    EXPECT_EQ(ninth.error().kind, Kind::VeskJSHost);
    EXPECT_EQ(ninth.error().code, "SHELL_PIN_LIMIT");
    EXPECT_EQ(ninth.error().message, "the sidebar holds 8 Pins");
    EXPECT_EQ(ninth.error().data, ordered_json({{"max", 8}}));

    EXPECT_EQ(error_of(set_pinned_command(context, R"({"id":"gone","pinned":false})", nullptr)),
              "bookmark not found: gone not found");
    ok(remove_bookmark_command, fmt::format(R"({{"id":"{}"}})", a));  // its Pin goes with it
    EXPECT_EQ(shell::current_pins()->size(), 7u);
    // toggle: a known page is removed (with its Pin), an unknown one added.
    ok(set_pinned_command, fmt::format(R"({{"id":"{}","pinned":true}})", b));
    EXPECT_EQ(ok(toggle_bookmark_command, R"({"url":"https://B.example/"})").dump(), R"({"bookmarked":false})");
    EXPECT_EQ(shell::current_pins()->size(), 7u);
    const auto added = ok(toggle_bookmark_command, R"({"url":"https://b.example","title":"Bee"})");
    EXPECT_EQ(added["bookmarked"], true);
    EXPECT_EQ(added["entry"]["title"], "Bee");
    EXPECT_EQ(ok(shell_pins_command, "ignored")["max"], 8);
}

TEST_F(PinsTest, ReordersMustBePermutationsAndARefusedShowRollsBack) {
    using shell::ShellPinTarget;
    install({ShellPinTarget::ovapp("x"), ShellPinTarget::bookmark("x"), ShellPinTarget::ovapp("y")});
    EXPECT_EQ(bookmarks_view({}).pinned_ids, std::vector<std::string>{"x"})
        << "a bookmark Pin of no entry is listed, a mini-app Pin never";
    const std::pair<const char*, const char*> refused[] = {
        {R"({"items":[{"kind":"ovapp","key":"x"},{"kind":"ovapp","key":"y"}]})",
         "Invalid parameter: invalid shell state: reorder requires every current Pin exactly once"},
        {R"({"items":[{"kind":"ovapp","key":"x"},{"kind":"ovapp","key":"x"},{"kind":"ovapp","key":"y"}]})",
         "Invalid parameter: invalid shell state: shell Pin store contains duplicate targets"},
        {R"({"items":[{"kind":"ovapp","key":"x"},{"kind":"bookmark","key":" "},{"kind":"ovapp","key":"y"}]})",
         "Invalid parameter: invalid shell state: shell Pin target must not be empty"},
        {R"({"items":[{"kind":"tab","key":"x"}]})", "Invalid parameter: Invalid input JSON: …"},
        {R"({})", "Invalid parameter: Invalid input JSON: missing field `items` at line 1 column 2"},
    };
    for (const auto& [input, message] : refused) {
        const auto got = error_of(reorder_pins_command(context, input, nullptr));
        std::string_view want = message;
        if (want.ends_with("…")) want.remove_suffix(std::string_view("…").size());
        EXPECT_TRUE(got.starts_with(want)) << got;
    }
    const auto same = ok(reorder_pins_command,
                         R"({"items":[{"kind":"ovapp","key":" x "},{"kind":"bookmark","key":"x"},["ovapp","y"]]})");
    EXPECT_EQ(same["items"].size(), 3u);
    EXPECT_TRUE(host->shown.empty()) << "the same order shows nothing";

    const std::string swapped =
        R"({"items":[{"kind":"ovapp","key":"y"},{"kind":"bookmark","key":"x"},{"kind":"ovapp","key":"x"}]})";
    host->on_show = [](const auto&) -> std::expected<void, shell::ShellError> {
        return std::unexpected(shell::ShellError::host_operation("Linux shell rejected Pins"));
    };
    EXPECT_EQ(error_of(reorder_pins_command(context, swapped, nullptr)),
              "Runtime error: shell host operation failed: Linux shell rejected Pins");
    EXPECT_EQ(shell::current_pins()->front(), ShellPinTarget::ovapp("x")) << "rolled back";
    EXPECT_EQ(shell::load_shell_state(dir.path() / "shell").pins.items.front(), ShellPinTarget::ovapp("x"));
    host->on_show = nullptr;
    EXPECT_EQ(ok(reorder_pins_command, swapped)["items"][0], ordered_json({{"kind", "ovapp"}, {"key", "y"}}));
}

// ---- Export -----------------------------------------------------------------------------

TEST(BookmarksHtml, WritesTheHeaderEscapesAmpersandsFirstAndPutsLooseEntriesOnTop) {
    BookmarksSnapshot s;
    s.groups = {{"g1", "Work & <Play>"}, {"g2", "Empty"}};
    s.entries = {
        {"b1", "https://a.example/?a=1&b=\"2\"", "Tom's <&amp;>", std::string("g1"), 1999},
        {"b2", "https://b.example", "B", std::nullopt, 999},
        {"b3", "https://c.example", "C", std::string("gone"), 5000},
    };
    const auto [text, count] = bookmarks_html(s, 1234);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(text,
              "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
              "<!-- This is an automatically generated file.\n"
              "It will be read and overwritten.\n"
              "DO NOT EDIT! -->\n"
              "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
              "<TITLE>Bookmarks</TITLE>\n"
              "<H1>Bookmarks</H1>\n"
              "<DL><p>\n"
              "    <DT><A HREF=\"https://b.example\" ADD_DATE=\"0\">B</A>\n"
              "    <DT><A HREF=\"https://c.example\" ADD_DATE=\"5\">C</A>\n"
              "    <DT><H3 ADD_DATE=\"1234\" LAST_MODIFIED=\"1234\">Work &amp; &lt;Play&gt;</H3>\n"
              "    <DL><p>\n"
              "        <DT><A HREF=\"https://a.example/?a=1&amp;b=&quot;2&quot;\" ADD_DATE=\"1\">Tom's "
              "&lt;&amp;amp;&gt;</A>\n"
              "    </DL><p>\n"
              "    <DT><H3 ADD_DATE=\"1234\" LAST_MODIFIED=\"1234\">Empty</H3>\n"
              "    <DL><p>\n"
              "    </DL><p>\n"
              "</DL><p>\n");
    const auto [empty, none] = bookmarks_html({}, 1);
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(empty, text.substr(0, text.find("    <DT>")) + "</DL><p>\n") << "the header and the closing line";
}

TEST(BookmarksHtml, ExportTakesTheNextFreeNameAndNeverFollowsALink) {
    ostrel::testing::TempDir dir;
    const auto folder = dir.path() / "Downloads";
    fs::create_directories(folder);
    fs::create_symlink(dir.path() / "victim.html", folder / "bookmarks.html");  // dangling
    write_file(folder / "bookmarks (1).html", "earlier");
    const auto answer = export_bookmarks_html_to(dir.path() / "data", folder);
    ASSERT_TRUE(answer.has_value()) << ovapp::to_string(answer.error());
    EXPECT_EQ(*answer, ordered_json({{"path", (folder / "bookmarks (2).html").string()},
                                     {"fileName", "bookmarks (2).html"},
                                     {"count", 0}})
                           .dump());
    EXPECT_FALSE(fs::exists(dir.path() / "victim.html")) << "the link was not followed";
    EXPECT_TRUE(fs::is_symlink(folder / "bookmarks.html"));
    EXPECT_EQ(read_file(folder / "bookmarks (1).html"), "earlier");
    EXPECT_TRUE(read_file(folder / "bookmarks (2).html").ends_with("<DL><p>\n</DL><p>\n"));
}

}  // namespace
}  // namespace orvane::browser_shell
