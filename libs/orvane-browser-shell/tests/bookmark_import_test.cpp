// Reading Netscape bookmark files and importing them into the store.
#include <atomic>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/browser_shell/bookmark_import.h"
#include "orvane/platform/file_dialog.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::browser_shell {
namespace {

namespace fs = std::filesystem;
using Kind = OvAppError::Kind;

// Bookmark HTML, inline or written into a temporary directory, goes through two levels here:
// read_netscape_bookmarks turns text into a flat list of links, and the import functions merge
// such a list into the store and answer with counts as JSON. The reader tests compare whole
// vectors built by link(), so a change of order, group or date shows. The import tests share one
// directory between input file and store, and read the result back from disk with stored(). Where
// a dialog is needed, the test installs its own runner, which the fixture clears afterwards.
constexpr std::string_view kHeader =
    "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
    "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n";

ImportedLink link(std::string url, std::string title, std::optional<std::string> group = std::nullopt,
                  std::optional<std::uint64_t> date_ms = std::nullopt) {
    // A missing date becomes has_date false with date_ms 0, so an undated link differs from one
    // whose date was read as 0.
    return {date_ms.has_value(), date_ms.value_or(0), std::move(url), std::move(title), std::move(group)};
}

TEST(BookmarkReaderTest, FoldersNestAndEndWithTheirLists) {
    const auto text = std::string(kHeader) + R"(<DL><p>
    <DT><A HREF="https://top.example/" ADD_DATE="1700000000">Top</A>
    <DT><H3>  Work  </H3>
    <DL><p>
        <DT><A href="https://w.example/">W</A>
        <DT><h3>Tools</h3>
        <DL><p>
            <DT><A HREF=" https://t.example/?a=1&amp;b=2 ">T &lt;1&gt; &#x263A;</A>
        </DL><p>
        <DT><H3>   </H3>
        <DL><p><DT><A HREF="https://blank.example/">in a blank folder</A></DL>
    </DL><p>
    <DT><A HREF="https://after.example/">After</A>
</DL><p>
)";
    // Each link carries its whole folder path in one string: Tools inside Work gives "Work /
    // Tools". The blank heading adds no part, so its link stays in "Work", and "After" has no
    // group because the list under Work has closed by then. ADD_DATE is in seconds and is kept in
    // milliseconds, 1700000000 becoming 1700000000000.
    EXPECT_EQ(read_netscape_bookmarks(text),
              (std::vector<ImportedLink>{link("https://top.example/", "Top", std::nullopt, 1'700'000'000'000ull),
                                         link("https://w.example/", "W", "Work"),
                                         link("https://t.example/?a=1&b=2", "T <1> \u263A", "Work / Tools"),
                                         link("https://blank.example/", "in a blank folder", "Work"),
                                         link("https://after.example/", "After")}));
}

TEST(BookmarkReaderTest, TitlesDatesAndSloppyMarkup) {
    struct Case {
        std::string html;
        std::vector<ImportedLink> links;
    };
    // A date that cannot be used leaves the link in place, only undated. "+12" counts as 12
    // seconds, while a minus sign, an exponent, an inner blank and an empty value are no dates.
    // 18446744073709552 fits in 64 bits but not once multiplied by 1000; the run of twenty nines
    // does not fit even before that.
    const Case cases[] = {
        // Titles collapse across lines; inner tags' text belongs to the link.
        {"<a href=u>\n   two\n\t lines <b>bold</b>&nbsp;</a>", {link("u", "two lines bold")}},
        {"<a>no address</a>", {link("", "no address")}},
        {"<A HREF='q' ADD_DATE=\"+12\">p</A>", {link("q", "p", std::nullopt, 12'000)}},
        {"<a href=a add_date=\"-12\">x</a><a href=b add_date=\"1e3\">x</a><a href=c add_date=\"1 2\">x</a>"
         "<a href=d add_date=\"\">x</a><a href=e add_date=\"18446744073709552\">x</a>"
         "<a href=f add_date=\"99999999999999999999\">x</a>",
         {link("a", "x"), link("b", "x"), link("c", "x"), link("d", "x"), link("e", "x"), link("f", "x")}},
        // An unclosed link loses its text to the next one; an end tag without a start adds nothing.
        {"<a href=lost>never closed<a href=kept>k</a></a>", {link("kept", "k")}},
        // A link inside a heading ends the folder name's capture: the folder gets no name.
        {"<h3>F<a href=x>in heading</a></h3><dl><a href=y>y</a></dl>", {link("x", "in heading"), link("y", "y")}},
        // Comments, scripts and a "<" that starts nothing.
        {"<!-- <a href=c>c</a> --><script><a href=s>s</a></script><a href=z>1 < 2</a><a href=cut",
         {link("z", "1 < 2")}},
        {"</dl></dl><a href=top>t</a>", {link("top", "t")}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_netscape_bookmarks(c.html), c.links) << c.html;
}

TEST(BookmarkReaderTest, KeepsAtMostFiftyThousandLinks) {
    std::string text;
    // The bound is inclusive, so the text holds one link more than the limit.
    for (std::size_t i = 0; i <= kMaxImportedLinks; ++i) text += fmt::format("<A HREF=\"https://e.example/{}\">x</A>", i);
    const auto links = read_netscape_bookmarks(text);
    ASSERT_EQ(links.size(), kMaxImportedLinks);
    // The first links are the ones kept: the last one read has index kMaxImportedLinks - 1, and
    // the one after it is dropped.
    EXPECT_EQ(links.back().url, fmt::format("https://e.example/{}", kMaxImportedLinks - 1));
}

class ImportTest : public ::testing::Test {
protected:
    // Runs after the test body, whose runner may hold references to its locals; clearing it keeps
    // a later test from calling into variables that are gone.
    void TearDown() override { platform::set_file_dialog_runner_for_tests({}); }
    fs::path write(std::string_view name, std::string_view text) {
        const auto path = dir.path() / name;
        ostrel::testing::write_file(path, text);
        return path;
    }
    // Every call writes the same in.html and merges into the same store, so several imports in one
    // test add up.
    CommandResult import_text(std::string_view text) {
        return import_bookmarks_html_file(dir.path(), write("in.html", text));
    }
    // A failed load is recorded with EXPECT, as ASSERT cannot be used in a function that returns a
    // value; the empty snapshot lets the caller go on to its own checks.
    BookmarksSnapshot stored() {
        auto loaded = load_bookmarks(dir.path());
        EXPECT_TRUE(loaded.has_value());
        return loaded ? *loaded : BookmarksSnapshot{};
    }
    // Must stay above context, whose initializer calls dir.path(): members are initialized in the
    // order they are declared.
    ostrel::testing::TempDir dir;
    CommandContext context{dir.path(), {}, {}};
};

TEST_F(ImportTest, MergesIntoGroupsSkipsKnownAndNonWebLinksAndKeepsDates) {
    // Seeds a group named exactly "Work" and one known page, so that the import has something to
    // join and something to skip.
    auto seeded = mutate_bookmarks(dir.path(), [](BookmarksSnapshot& s) -> std::expected<int, OvAppError> {
        s.groups.push_back({"g-old", "Work"});
        if (auto a = add_bookmark(s, "https://known.example/", "Known", std::nullopt); !a)
            return std::unexpected(a.error());
        return 0;
    });
    ASSERT_TRUE(seeded.has_value());
    const auto text = std::string(kHeader) + R"X(<DL><p>
<DT><A HREF="https://KNOWN.example">again</A>
<DT><A HREF="ftp://files.example/">ftp</A>
<DT><A HREF="mailto:a@b.example">mail</A>
<DT><A>none</A>
<DT><H3>Work</H3><DL><p>
  <DT><A HREF="https://a.example/" ADD_DATE="1600000000">A</A>
  <DT><A HREF="https://a.example/#dup">dup by match key</A>
</DL>
<DT><H3>work</H3><DL><p><DT><A HREF="https://b.example/">B</A></DL>
<DT><H3>Work</H3><DL><p><DT><H3>Tools</H3><DL><p><DT><A HREF="https://c.example/x"></A></DL></DL>
<DT><H3>Empty</H3><DL><p><DT><A HREF="javascript:void(0)">js</A></DL>
</DL>)X";
    // Taken before the import as a lower bound for the undated link; the later check allows
    // equality because both times can fall in the same millisecond.
    const auto before = fmt::format("{}", std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    // Imported are a, b and c. Skipped are the known page in another spelling, the ftp, mailto and
    // javascript links, the link without an address, and the #dup link, which matches a.example
    // from the same file. "work" and "Work / Tools" are the new groups; "Empty" is not created,
    // since its only link was skipped.
    EXPECT_EQ(import_text(text), R"({"imported":3,"skipped":6,"groupsCreated":2})");
    const auto s = stored();
    ASSERT_EQ(s.groups.size(), 3u);
    EXPECT_EQ(s.groups[1].name, "work");
    EXPECT_EQ(s.groups[2].name, "Work / Tools");
    // Index 0 is the seeded page and the imported links follow in file order. The size is asserted
    // first because the checks below index up to 3.
    ASSERT_EQ(s.entries.size(), 4u);
    EXPECT_EQ(s.entries[1].group_id, "g-old") << "an exact name joins the existing group";
    EXPECT_EQ(s.entries[1].created_at_ms, 1'600'000'000'000ull);
    EXPECT_EQ(s.entries[2].group_id, s.groups[1].id);
    EXPECT_GE(s.entries[2].created_at_ms, std::stoull(before)) << "no date: the time of the import";
    EXPECT_EQ(s.entries[3].title, "c.example") << "an empty title comes from the authority";
    EXPECT_EQ(s.version, 1u);
}

TEST_F(ImportTest, OverlongUrlsAreSkippedAndOverlongTitlesAndFoldersCut) {
    // The prefix alone is 21 bytes, so the address is 21 bytes over the limit.
    const std::string huge_url = "https://huge.example/" + std::string(kMaxBookmarkUrlBytes, 'x');
    const std::string long_title(kMaxBookmarkTitleBytes + 100, 't');
    const auto text = std::string(kHeader) + "<DL><p>\n<DT><A HREF=\"" + huge_url + "\">huge</A>\n<DT><H3>" +
                      long_title + "</H3><DL><p><DT><A HREF=\"https://a.example/\">" + long_title + "</A></DL>\n</DL>";
    EXPECT_EQ(import_text(text), R"({"imported":1,"skipped":1,"groupsCreated":1})");
    const auto s = stored();
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(s.entries[0].url, "https://a.example/");
    // The title is plain ASCII, so cutting it at the byte limit gives exactly this prefix.
    EXPECT_EQ(s.entries[0].title, long_title.substr(0, kMaxBookmarkTitleBytes));
    ASSERT_EQ(s.groups.size(), 1u);
    EXPECT_EQ(s.groups[0].name, long_title.substr(0, kMaxBookmarkTitleBytes));
}

TEST_F(ImportTest, AnExportedFileImportsAgainAsAllSkipped) {
    auto seeded = mutate_bookmarks(dir.path(), [](BookmarksSnapshot& s) -> std::expected<int, OvAppError> {
        s.groups.push_back({"g1", "Reading"});
        (void)add_bookmark(s, "https://one.example/", "One", "g1");
        (void)add_bookmark(s, "https://two.example/", "Two & \"co\"", std::nullopt);
        return 0;
    });
    ASSERT_TRUE(seeded.has_value());
    const auto [html, count] = bookmarks_html(stored(), 1'700'000'000);
    ASSERT_EQ(count, 2u);
    const auto links = read_netscape_bookmarks(html);
    ASSERT_EQ(links.size(), 2u);
    // Either place is accepted, so the check does not depend on whether the export puts grouped or
    // loose entries first.
    EXPECT_TRUE(links[0].title == "Two & \"co\"" || links[1].title == "Two & \"co\"") << "entities decoded";
    // Both addresses match stored entries, so a round trip adds neither a second copy nor a second
    // "Reading" group.
    EXPECT_EQ(import_text(html), R"({"imported":0,"skipped":2,"groupsCreated":0})");
    EXPECT_EQ(stored().groups.size(), 1u);
}

TEST_F(ImportTest, RefusedFilesLeaveTheStoreUntouched) {
    // The marker is present but comes after 1100 blanks, and the file is still refused: it has to
    // stand near the start.
    std::string late(1100, ' ');
    late += "<!DOCTYPE NETSCAPE-Bookmark-file-1>";
    std::string at_limit = "<!DOCTYPE NETSCAPE-Bookmark-file-1>";
    // Padded to exactly the limit, which is accepted further down; one more blank makes the
    // refused one.
    at_limit.resize(kMaxBookmarkFileBytes, ' ');
    std::string over = at_limit + " ";
    struct Case {
        std::string text;
        Kind kind;
        std::string message;
    };
    // The last case holds the marker, but its \xff byte is not valid UTF-8, so it fails as a read
    // error and not as a wrong format.
    const Case cases[] = {
        {late, Kind::InvalidParameter, "select a Netscape-format bookmark HTML file"},
        {"<html>plain page</html>", Kind::InvalidParameter, "select a Netscape-format bookmark HTML file"},
        {over, Kind::InvalidParameter, "bookmark file exceeds the 16 MB limit"},
        {"netscape-bookmark-file-1 \xff", Kind::IoError, "read "},
    };
    for (const auto& c : cases) {
        const auto answer = import_text(c.text);
        ASSERT_FALSE(answer.has_value()) << c.message;
        EXPECT_EQ(answer.error().kind, c.kind);
        EXPECT_TRUE(answer.error().message.starts_with(c.message)) << answer.error().message;
    }
    // Nothing was seeded, so a bookmarks file here would mean that a refused import had saved.
    // This has to come before the accepted import below, which does create the file.
    EXPECT_FALSE(fs::exists(bookmarks_file_path(dir.path())));
    const auto missing = import_bookmarks_html_file(dir.path(), dir.path() / "missing.html");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().message.starts_with("read " + (dir.path() / "missing.html").string() + ": "));

    EXPECT_EQ(import_text(at_limit), R"({"imported":0,"skipped":0,"groupsCreated":0})") << "exactly 16 MiB";
    EXPECT_EQ(stored().version, 1u) << "saved unchanged";
}

TEST_F(ImportTest, TheCommandAsksForOneHtmlFileAndMapsTheDialogsAnswers) {
    const auto file = write("picked.htm", std::string(kHeader) + "<A HREF=\"https://p.example/\">p</A>");
    std::vector<platform::FileDialogJob> asked;
    std::mutex mutex;
    std::expected<platform::DialogPaths, platform::PlatformError> answer = platform::DialogPaths{{file.string()}};
    // The runner reads answer by reference at each call, so assigning to answer below changes what
    // the next dialog returns without installing another runner.
    platform::set_file_dialog_runner_for_tests([&](const platform::FileDialogJob& job) {
        std::lock_guard lock(mutex);
        asked.push_back(job);
        return answer;
    });
    context.page_key = "bookmarks";
    EXPECT_EQ(import_bookmarks_html(context, std::nullopt, nullptr), R"({"imported":1,"skipped":0,"groupsCreated":0})");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Import Bookmarks");
    EXPECT_EQ(asked[0].filters,
              (std::vector<platform::FileDialogJob::Filter>{{"Bookmark HTML", {"html", "htm"}}}));
    EXPECT_EQ(asked[0].mode, platform::FileDialogMode::Single);
    EXPECT_EQ(asked[0].owner_key, "bookmarks");
    EXPECT_FALSE(asked[0].start_folder.has_value());

    // A dialog that succeeds with no path is an error of its own, not an import of nothing.
    answer = platform::DialogPaths{};
    auto none = import_bookmarks_html(context, std::nullopt, nullptr);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), OvAppError::invalid_parameter("bookmark import did not return a file"));

    // The platform's number comes back as text in the error's code, under a message that names the
    // command.
    answer = std::unexpected(platform::PlatformError::business_error(7));
    auto failed = import_bookmarks_html(context, std::nullopt, nullptr);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, Kind::VeskJSHost);
    EXPECT_EQ(failed.error().code, "7");
    EXPECT_EQ(failed.error().message, "bookmarks.importHtml failed");
}

TEST_F(ImportTest, CancellingWhileTheDialogIsOpenAnswersCanceled) {
    // The dialog's thread may look at its flags after the test has returned.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto shown = std::make_shared<std::atomic<bool>>(false);
    platform::set_file_dialog_runner_for_tests(
        [release, shown](const platform::FileDialogJob&) -> std::expected<platform::DialogPaths, platform::PlatformError> {
            *shown = true;
            while (!*release) std::this_thread::yield();
            return platform::DialogPaths{};
        });
    auto cancel = std::make_shared<ovapp::bridge::Signal>();
    // Waits for shown so that the signal fires while the dialog is open. Declared after shown and
    // cancel, the thread is joined before the variables it refers to are destroyed.
    std::jthread canceller([&] {
        while (!*shown) std::this_thread::yield();
        cancel->fire();
    });
    // The runner spins until release, which is set only after this call returns, so the import has
    // to answer on the signal alone; waiting for the dialog would hang the test.
    const auto answer = import_bookmarks_html(context, std::nullopt, cancel);
    *release = true;
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), OvAppError::bridge("Canceled"));
}

TEST(ImportDialogTextsTest, ChineseOnlyForZhTags) {
    // Blanks around the tag are ignored, and "zh" must be the whole tag or be followed by "-" or
    // "_".
    for (const auto* tag : {"zh", " zh-CN ", "zh_TW"}) EXPECT_EQ(import_dialog_texts(tag).title, "导入书签") << tag;
    // "zhx" merely begins with the letters, and the comparison is case-sensitive, so "ZH" gets the
    // English texts too.
    for (const auto* tag : {"zhx", "ZH", "en", ""}) EXPECT_EQ(import_dialog_texts(tag).title, "Import Bookmarks") << tag;
    EXPECT_EQ(import_dialog_texts(std::nullopt).filter_name, "Bookmark HTML");
    EXPECT_EQ(import_dialog_texts("zh").filter_name, "书签 HTML");
}

}  // namespace
}  // namespace orvane::browser_shell
