// Bookmark files come from other browsers and from the disk, history rows from
// a database file anyone may have edited: their readers on arbitrary input.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "orvane/base/text.h"
#include "orvane/browser_shell/bookmark_import.h"
#include "orvane/browser_shell/bookmarks.h"
#include "orvane/browser_shell/history.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/fuzz.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::browser_shell {
namespace {

namespace fs = std::filesystem;

// Runs the bookmark HTML reader, the bookmarks file loader and the history reader on seeds and
// generated input, checking properties that must hold for any text instead of exact results. The
// HTML test also merges the links into an empty snapshot, the file test saves what it loaded and
// reads it back, and the history test uses bind_field to store columns of mixed types. Directories
// and database outlive a single input, so the file and history callbacks begin by removing the old
// state.
constexpr std::string_view kHeader = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<TITLE>Bookmarks</TITLE>\n";

// What collapse() gives: no blank at either end, never two in a row.
bool collapsed(std::string_view text) {
    // An empty text passes; "a  b" fails on the last test.
    return !text.starts_with(' ') && !text.ends_with(' ') && text.find("  ") == std::string_view::npos;
}

TEST(FuzzBookmarks, NetscapeImportReadsOnlyWellFormedLinks) {
    // Beside ordinary markup the seeds hold character references that name no valid character (a
    // surrogate, and 1114112, which is one past U+10FFFF), a reference cut off at the end, and
    // Unicode blanks around an address and a title.
    const std::vector<std::string> seeds = {
        std::string(kHeader) + R"(<DL><p>
<DT><A HREF="https://a.example/" ADD_DATE="1600000000">A &amp; B</A>
<DT><H3>Work</H3><DL><p><DT><A HREF=" https://b.example/x?y#z ">  B
 title </A><DT><H3>Deep</H3><DL><p><DT><A HREF="https://c.example">&#x1F600;&nbsp;c</A></DL></DL>
<!-- comment --><DT><A HREF='single' add_date=99999999999999999999>x</A>
<script>not <a href="x">a link</a></script><DT><A HREF=unquoted>u</A>
</DL>)",
        "<a href=\"x\"><h3>unclosed<a href=\"y\">", "<DL><DT><H3></H3><DL><DT><A HREF=\"h\">t</A>",
        "&#0;&#xD800;&#1114112;&#x110000;&amp", "<a href=\"\xe2\x80\xa8x\xe3\x80\x80\">\xc2\xa0t\xc2\x85</a>", "",
    };
    ostrel::testing::FuzzOptions options;
    options.dictionary = {"<A HREF=\"", "\">", "</A>", "<H3>", "</H3>", "<DL>", "</DL>", "<DT>", "ADD_DATE=\"",
                          "&amp;", "&#x", "&#", ";", "<!--", "-->", "<script>", "</script>", "<title>", "\xc2\xa0"};
    ostrel::testing::fuzz(seeds, [](std::string_view text) {
        const auto links = read_netscape_bookmarks(text);
        EXPECT_LE(links.size(), kMaxImportedLinks);
        // Judged once for the whole input: the results have to be valid UTF-8 only when the input
        // was.
        const bool utf8 = base::is_valid_utf8(text);
        for (const auto& link : links) {
            if (!link.has_date) {
                EXPECT_EQ(link.date_ms, 0u);
            }
            // Trimming once more must change nothing, which shows the reader has already removed
            // the blanks at both ends.
            EXPECT_EQ(link.url, base::trim_white_space(link.url));
            EXPECT_TRUE(collapsed(link.title)) << link.title;
            // A folder without a name must give no group at all, never an empty one.
            if (link.group) {
                EXPECT_FALSE(link.group->empty());
                EXPECT_TRUE(collapsed(*link.group)) << *link.group;
            }
            if (utf8) {
                EXPECT_TRUE(base::is_valid_utf8(link.url));
                EXPECT_TRUE(base::is_valid_utf8(link.title));
                if (link.group) {
                    EXPECT_TRUE(base::is_valid_utf8(*link.group));
                }
            }
        }
        // The merge keeps the store's limits whatever the file held.
        BookmarksSnapshot snapshot;
        const auto result = merge_imported_links(snapshot, links);
        // Each link is counted once, as imported or as skipped. The snapshot started empty, so its
        // sizes must equal the counts of new entries and new groups.
        EXPECT_EQ(result.imported + result.skipped, links.size());
        EXPECT_EQ(result.imported, snapshot.entries.size());
        EXPECT_EQ(result.groups_created, snapshot.groups.size());
        for (const auto& entry : snapshot.entries) {
            EXPECT_LE(entry.url.size(), kMaxBookmarkUrlBytes);
            EXPECT_LE(entry.title.size(), kMaxBookmarkTitleBytes);
            EXPECT_TRUE(is_bookmarkable_url(entry.url));
        }
        for (const auto& group : snapshot.groups) EXPECT_LE(group.name.size(), kMaxBookmarkTitleBytes);
    }, options);
}

// A file that loads saves and loads again as the same snapshot; one that does
// not is set aside and the store reads empty.
TEST(FuzzBookmarks, TheBookmarksFileLoadsOrIsSetAside) {
    // The second seed gives entries and groups as arrays by position instead of objects.
    // 4294967296 is 2^32, one more than 32 bits hold, and another seed repeats the key "id".
    const std::vector<std::string> seeds = {
        R"({"version":1,"groups":[{"id":"g1","name":"Work"}],"entries":[{"id":"b1","url":"https://a.example/","title":"A","groupId":"g1","createdAtMs":5},{"id":"b2","url":"https://b.example/","title":"B","groupId":null,"createdAtMs":6}]})",
        R"({"entries":[["b1","https://a.example/","A",null,1]],"groups":[["g","n"]],"other":{"x":[1,2]}})",
        R"({"version":4294967296})", R"({"entries":[{"id":"b1","url":"u","id":"b2"}]})", "[]", "null", "{}", "",
        "{\"entries\":[{\"id\":\"\\ud800\",\"url\":\"\\u0000\"}]}",
    };
    ostrel::testing::FuzzOptions options;
    options.dictionary = {"{", "}", "[", "]", ",", ":", "\"version\"", "\"groups\"", "\"entries\"", "\"id\"",
                          "\"url\"", "\"title\"", "\"groupId\"", "\"createdAtMs\"", "null", "18446744073709551616",
                          "-1", "\"\\ud83d\\ude00\""};
    ostrel::testing::TempDir dir;
    // The round trip has its own directory, so saving never overwrites the input file under test.
    ostrel::testing::TempDir again;
    ostrel::testing::fuzz(seeds, [&](std::string_view text) {
        // Removes the whole folder, not just the file, so that copies set aside for an earlier
        // input cannot affect this one.
        fs::remove_all(dir / "app_state");
        fs::create_directories(dir / "app_state");
        ostrel::testing::write_file(bookmarks_file_path(dir.path()), text);
        const auto loaded = load_bookmarks(dir.path());
        if (!loaded) {
            // Only text that is not UTF-8 is refused; it stays where it was.
            EXPECT_EQ(loaded.error().kind, OvAppError::Kind::IoError) << ovapp::to_string(loaded.error());
            EXPECT_FALSE(base::is_valid_utf8(text));
            return;
        }
        // Text that does not parse comes here too, as the empty snapshot it loads as.
        ASSERT_TRUE(save_bookmarks(again.path(), *loaded));
        const auto reloaded = load_bookmarks(again.path());
        ASSERT_TRUE(reloaded.has_value());
        EXPECT_EQ(*reloaded, *loaded);
        EXPECT_EQ(bookmarks_file_text(*reloaded), bookmarks_file_text(*loaded));
    }, options);
}

// One row per line: four fields split by tabs, each stored as text, or as an
// integer, a real, a blob or null by its first byte ('#', '.', '~', '!').
void bind_field(sqlite3_stmt* stmt, int index, std::string_view field) {
    // Only the marked kinds drop their first byte: "#5" gives the integer 5 and ".1.5" the real
    // 1.5, while plain text is bound whole.
    const auto rest = field.empty() ? field : field.substr(1);
    const char kind = field.empty() ? '\0' : field.front();
    // The copy into a string supplies the terminating null that strtoll needs and a string_view
    // does not promise. A rest without digits gives 0.
    if (kind == '#') sqlite3_bind_int64(stmt, index, std::strtoll(std::string(rest).c_str(), nullptr, 10));
    else if (kind == '.') sqlite3_bind_double(stmt, index, std::strtod(std::string(rest).c_str(), nullptr));
    else if (kind == '~') sqlite3_bind_blob(stmt, index, rest.data(), static_cast<int>(rest.size()), SQLITE_TRANSIENT);
    else if (kind == '!') sqlite3_bind_null(stmt, index);
    else sqlite3_bind_text(stmt, index, field.data(), static_cast<int>(field.size()), SQLITE_TRANSIENT);
}

TEST(FuzzHistory, RowsOfAnyTypeReadAsEntriesOrFailTheRead) {
    const std::vector<std::string> seeds = {
        "a\thttps://a.example/\tA\t#5\nb\thttps://b.example/\tB\t#-7\nc\tu\t\t#9223372036854775807",
        "a\t~blob\tt\t#1", "a\tu\tt\t.1.5", "a\tu\t#12\t#1", "a\t\xff\xfe\t\xc0\x80\t#0", "!\tu\tt\t#1", "",
    };
    ostrel::testing::FuzzOptions options;
    options.max_size = 1024;
    options.dictionary = {"\t", "\n", "#", ".", "~", "!", "-", "9223372036854775807", "https://"};
    ostrel::testing::TempDir dir;
    auto db = open_history_db(dir.path());
    ASSERT_TRUE(db.has_value()) << ovapp::to_string(db.error());
    sqlite3_stmt* raw = nullptr;
    // ?2 fills both url and normalized_url, so four fields serve five columns. OR REPLACE lets a
    // later line with the same id take the earlier one's place.
    ASSERT_EQ(sqlite3_prepare_v2(db->get(),
                                 "INSERT OR REPLACE INTO history (id, url, normalized_url, title, visited_at_ms) "
                                 "VALUES (?1, ?2, ?2, ?3, ?4)",
                                 -1, &raw, nullptr),
              SQLITE_OK);
    // Declared after db, so the statement is finalized before the connection goes away.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> insert(raw, &sqlite3_finalize);
    ostrel::testing::fuzz(seeds, [&](std::string_view text) {
        ASSERT_EQ(sqlite3_exec(db->get(), "DELETE FROM history", nullptr, nullptr, nullptr), SQLITE_OK);
        std::size_t stored = 0;
        // The bound is inclusive so that an empty text still gives one line, with empty fields.
        // Without a further newline, end is the text's size and the next start lies beyond it,
        // which ends the loop.
        for (std::size_t start = 0; start <= text.size();) {
            const auto end = std::min(text.find('\n', start), text.size());
            const auto line = text.substr(start, end - start);
            start = end + 1;
            std::string_view fields[4];
            std::size_t at = 0;
            for (auto& field : fields) {
                const auto cut = std::min(line.find('\t', at), line.size());
                // For "a\tu", at runs 0, 2, 4 over a line of 3 bytes; the check keeps substr from
                // throwing at 4. Fields past the end have a null data pointer, which SQLite binds
                // as NULL, unlike an empty field between tabs. Anything after a fourth tab is
                // ignored.
                field = at <= line.size() ? line.substr(at, cut - at) : std::string_view();
                at = cut + 1;
            }
            // SQLite refuses new bindings on a statement that has been stepped until it is reset.
            sqlite3_reset(insert.get());
            for (int i = 0; i < 4; ++i) bind_field(insert.get(), i + 1, fields[i]);
            // A row the table refuses is not counted, and the loop goes on with the next line.
            if (sqlite3_step(insert.get()) == SQLITE_DONE) ++stored;
        }
        const auto read = read_recent_history(*db);
        if (!read) {
            EXPECT_EQ(read.error().kind, OvAppError::Kind::Runtime) << ovapp::to_string(read.error());
            return;
        }
        // Only an upper bound: two lines with the id "a" count twice but leave one row.
        EXPECT_LE(read->size(), stored);
        for (std::size_t i = 1; i < read->size(); ++i)
            EXPECT_GE((*read)[i - 1].visited_at_ms, (*read)[i].visited_at_ms) << "newest first";
    }, options);
}

}  // namespace
}  // namespace orvane::browser_shell
