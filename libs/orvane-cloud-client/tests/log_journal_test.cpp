// Loading the log journal from fixture files: cursors, broken and over-long
// lines, the entry and byte limits, and the in-memory fallbacks; then the
// export task's side: the bounded queue with its dropped counter and the
// journal writer.
#include "ostrel/cloud/log_journal.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/cloud/log_export.h"
#include "ostrel/testing/durable_faults.h"
#include "ostrel/testing/temp_dir.h"

namespace ostrel::cloud {
namespace {

namespace fs = std::filesystem;

// Builds one journal line without its line end, so callers add "\n" themselves. The timestamp
// always has 13 digits for the ids used here, so two lines differ in length only when their ids
// have different digit counts.
std::string line_of(std::uint64_t id, std::size_t message_size = 4) {
    StoredLogEntry entry;
    entry.id = id;
    entry.log.timestamp_ms = 1700000000000 + id;
    entry.log.level = NetworkLogLevel::Warn;
    entry.log.tag = "Native";
    entry.log.message = std::string(message_size, 'm');
    return write_stored_log_entry(entry);
}

// Reads in binary mode so that CR and LF reach the comparison unchanged; the tests compare whole
// files byte for byte.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Keeps the queue's order, so comparing against a list checks both which records are there and
// that the oldest comes first.
std::vector<std::uint64_t> ids_of(const LogQueue& entries) {
    std::vector<std::uint64_t> ids;
    for (const auto& entry : entries) ids.push_back(entry.id);
    return ids;
}

class LogJournalLoad : public ::testing::Test {
protected:
    // Must name the same folder the loader derives from the data directory; the first test
    // compares its path fields with this.
    fs::path logs() const { return dir_ / "orvane-cloud" / "logs"; }
    void write(const std::string& name, const std::string& text) {
        fs::create_directories(logs());
        // The temporary stream truncates the file and is closed at the end of the statement, so
        // the text is complete on disk before a load follows.
        std::ofstream(logs() / name, std::ios::binary) << text;
    }
    // Loads with standard error captured into `said`.
    LogJournal load(std::optional<fs::path> data_dir) {
        ::testing::internal::CaptureStderr();
        // Standard error is captured around this call alone, and `said` is replaced on each load.
        // A test that loads twice can therefore check only the messages of the last load.
        auto journal = open_log_journal(data_dir);
        said = ::testing::internal::GetCapturedStderr();
        return journal;
    }
    LogJournal load() { return load(dir_.path()); }

    ostrel::testing::TempDir dir_;
    std::string said;
};

// The next id is one more than the larger of the last record id and the cursor. With records 40 to
// 45 and cursor 41 it is 46; with records 1 to 45 and cursor 100 it is 101. A cursor that cannot
// be read as an unsigned number counts as 0, so records 1 to 3 give 4.
TEST_F(LogJournalLoad, CursorAndNextId) {
    const struct {
        std::string cursor;  // none written when empty
        std::uint64_t first, last;
        std::uint64_t acknowledged, next_id;
    } cases[] = {
        {"", 0, 0, 0, 1},            // neither file
        {" 41 \n", 40, 45, 41, 46},  // nothing dropped for being acknowledged
        {"100", 1, 45, 100, 101},
        {"abc", 1, 3, 0, 4},
        {"-5", 1, 3, 0, 4},
        {std::string(5000, ' ') + "7", 1, 3, 0, 4},  // longer than a cursor file can be
    };
    for (const auto& c : cases) {
        // Clears what the previous case left, since a case with an empty cursor or no records
        // writes no file of its own.
        fs::remove_all(dir_ / "orvane-cloud");
        if (!c.cursor.empty()) write("cursor", c.cursor);
        std::string records;
        // `c.last` guards the case without records: with first and last both 0 the loop would
        // otherwise write one line with id 0.
        for (std::uint64_t id = c.first; c.last && id <= c.last; ++id) records += line_of(id) + "\n";
        if (!records.empty()) write("records.jsonl", records);
        const auto journal = load();
        EXPECT_EQ(journal.acknowledged, c.acknowledged) << c.cursor;
        EXPECT_EQ(journal.next_id, c.next_id) << c.cursor;
        EXPECT_EQ(journal.entries.size(), c.last ? c.last - c.first + 1 : 0u) << c.cursor;
        EXPECT_EQ(journal.records_path, logs() / "records.jsonl");
        EXPECT_EQ(journal.cursor_path, logs() / "cursor");
        EXPECT_EQ(said, "");
        if (!records.empty()) {
            // A journal with nothing to repair or trim must keep its bytes; surrounding blanks in
            // the cursor or an unreadable cursor are no reason to rewrite the records.
            EXPECT_EQ(read_all(logs() / "records.jsonl"), records) << "rewritten without cause";
        }
    }
}

// A bad line costs only itself: the records before and after it still load. The rewritten file
// then holds just the good lines, each ended by a single LF.
TEST_F(LogJournalLoad, BrokenAndOverLongLinesAreSkippedAndTheFileRewritten) {
    // 5 MiB, longer than the whole journal may be, so the reader has to pass over the line and
    // find the next line start behind it.
    const std::string huge(5u << 20, 'x');
    // In order: a good line ended by CR LF, bytes that are not UTF-8, an empty line, JSON without
    // its `log` part, the over-long line, then two good lines, the last without a line end.
    write("records.jsonl", line_of(1) + "\r\n\xff\xfe\n\n{\"id\":2}\n" + huge + "\n" + line_of(2) + "\n" + line_of(3));
    const auto journal = load();
    EXPECT_EQ(ids_of(journal.entries), (std::vector<std::uint64_t>{1, 2, 3}));
    // The byte total counts each line plus one byte for its LF. Ids 1 to 3 have one digit each, so
    // the three lines are equally long and one size can be multiplied.
    EXPECT_EQ(journal.byte_total, 3 * (line_of(1).size() + 1));  // CR and LF not counted
    EXPECT_EQ(journal.next_id, 4u);
    EXPECT_EQ(read_all(logs() / "records.jsonl"), line_of(1) + "\n" + line_of(2) + "\n" + line_of(3) + "\n");
    EXPECT_EQ(said, "");
}

// Two limits apply independently, and both drop from the front. Trimming does not affect
// numbering: the next id still follows the newest record.
TEST_F(LogJournalLoad, TrimmedToTheEntryAndByteLimits) {
    std::string records;
    for (std::uint64_t id = 1; id <= 5000; ++id) records += line_of(id) + "\n";
    write("records.jsonl", records);
    auto journal = load();
    ASSERT_EQ(journal.entries.size(), kJournalMaxEntries);
    // 5,000 lines against a limit of 4,096 drop the first 904, so id 905 becomes the oldest.
    EXPECT_EQ(journal.entries.front().id, 905u);
    EXPECT_EQ(journal.next_id, 5001u);
    std::string kept;
    for (std::uint64_t id = 905; id <= 5000; ++id) kept += line_of(id) + "\n";
    EXPECT_EQ(read_all(logs() / "records.jsonl"), kept);

    // 2,000 lines of about 4 KiB pass 4 MiB: the oldest go until it fits.
    records.clear();
    for (std::uint64_t id = 1; id <= 2000; ++id) records += line_of(id, 4000) + "\n";
    write("records.jsonl", records);
    journal = load();
    EXPECT_LE(journal.byte_total, kJournalMaxBytes);
    // One more line of this size would pass the limit, which shows that trimming stopped as soon
    // as the rest fitted and took no more than needed.
    EXPECT_GT(journal.byte_total + line_of(2000, 4000).size() + 1, kJournalMaxBytes);
    EXPECT_EQ(journal.entries.back().id, 2000u);
    EXPECT_EQ(journal.next_id, 2001u);
}

// An empty `records_path` marks the in-memory journal. The load still returns a usable journal in
// each of these cases, and the reason goes to standard error.
TEST_F(LogJournalLoad, UnusableFilesGiveTheInMemoryJournal) {
    auto journal = load(std::nullopt);
    EXPECT_FALSE(journal.records_path);
    EXPECT_EQ(said, "[orvane-cloud] platform data directory is unavailable; using an in-memory log journal\n");

    // A read that fails (a folder where the records go) ends the load.
    fs::create_directories(logs() / "records.jsonl");
    // A readable cursor does not survive the failed load: the journal starts from scratch with
    // nothing acknowledged and next id 1, not 8.
    write("cursor", "7");
    journal = load();
    EXPECT_FALSE(journal.records_path);
    EXPECT_EQ(journal.next_id, 1u);
    EXPECT_EQ(journal.acknowledged, 0u);
    EXPECT_EQ(said, "[orvane-cloud] open persistent log journal failed: Is a directory\n");

    // The folder has to go first, because a file of the same name cannot be created while it
    // exists.
    fs::remove_all(dir_ / "orvane-cloud");
    std::ofstream(dir_ / "orvane-cloud") << "a file where the folder goes";
    journal = load();
    EXPECT_FALSE(journal.records_path);
    // Only the prefix is compared here; the system's text for this failure is left open.
    EXPECT_TRUE(said.starts_with("[orvane-cloud] open persistent log journal failed: ")) << said;
}

// Carries no id, because the writer assigns it on append and returns it.
NetworkLogEntry record_of(NetworkLogLevel level, std::string message) {
    NetworkLogEntry record;
    record.timestamp_ms = 1700000000000;
    record.level = level;
    record.tag = "Native";
    record.message = std::move(message);
    return record;
}

// Record 40 and cursor 41 make the first new id 42, so id 41 is not handed out again even though
// no record with it is left in the file.
TEST_F(LogJournalLoad, TheWriterContinuesTheLoadedIdsAndTheNextLoadReadsWhatItWrote) {
    write("records.jsonl", line_of(40) + "\n");
    write("cursor", "41");
    {
        // The block ends the writer's life before the file is loaded again, so the second load
        // sees a finished file and not one still being appended to.
        LogJournalWriter writer(load());
        EXPECT_EQ(writer.append_record(record_of(NetworkLogLevel::Info, "one")), 42u);
        EXPECT_EQ(writer.append_record(record_of(NetworkLogLevel::Error, "two")), 43u);
        EXPECT_EQ(ids_of(writer.journal().entries), (std::vector<std::uint64_t>{40, 42, 43}));
    }
    const auto again = load();
    EXPECT_EQ(ids_of(again.entries), (std::vector<std::uint64_t>{40, 42, 43}));
    EXPECT_EQ(again.entries.back().log.message, "two");
    EXPECT_EQ(again.next_id, 44u);
    EXPECT_EQ(said, "");

    // In memory: ids go on, nothing is written anywhere.
    LogJournalWriter memory(LogJournal{});
    // A default journal has no paths and starts its ids at 1.
    EXPECT_EQ(memory.append_record(record_of(NetworkLogLevel::Warn, "m")), 1u);
    EXPECT_EQ(memory.journal().entries.size(), 1u);
}

// Memory and file are trimmed at different rates. The queue loses its oldest entry on each append
// past the limit, while the file keeps growing until 512 trimmed lines have gathered and is then
// rewritten from the queue. This saves a full rewrite per append.
TEST_F(LogJournalLoad, TheWriterTrimsTheOldestAndRewritesTheFileAfter512) {
    LogJournalWriter writer(load());
    // 4,096 + 512 - 1 = 4,607 appends: the queue has dropped ids 1 to 511, one short of the
    // rewrite, and its front is id 512.
    for (std::size_t i = 0; i < kJournalMaxEntries + kJournalCompactAfter - 1; ++i)
        ASSERT_TRUE(writer.append_record(record_of(NetworkLogLevel::Info, "m")));
    EXPECT_EQ(writer.journal().entries.size(), kJournalMaxEntries);
    EXPECT_EQ(writer.journal().entries.front().id, kJournalCompactAfter);
    // 511 trimmed: the file still holds every line.
    // Info lines wait in the writer's buffer until a flush.
    const auto lines = [&] {
        // Without the flush the count would miss lines that are still buffered.
        EXPECT_TRUE(writer.flush_journal());
        const std::string text = read_all(logs() / "records.jsonl");
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    EXPECT_EQ(lines(), kJournalMaxEntries + kJournalCompactAfter - 1);
    // The 512th trimmed line starts the rewrite, and the file falls from 4,607 lines to the 4,096
    // in the queue.
    ASSERT_TRUE(writer.append_record(record_of(NetworkLogLevel::Info, "m")));
    EXPECT_EQ(lines(), kJournalMaxEntries);
    EXPECT_FALSE(fs::exists(logs() / "journal.tmp"));
    // The descriptor was reopened on the new file.
    ASSERT_TRUE(writer.append_record(record_of(NetworkLogLevel::Info, "after")));
    // A writer still holding the replaced file would append out of sight, and the count would stay
    // at 4,096.
    EXPECT_EQ(lines(), kJournalMaxEntries + 1);
    // This load finds one line more than the limit and so trims the file itself; the checks after
    // it look only at the writer's queue.
    EXPECT_EQ(load().entries.back().log.message, "after");

    // A line alone over the byte limit leaves the queue empty.
    EXPECT_TRUE(writer.append_record(record_of(NetworkLogLevel::Info, std::string(kJournalMaxBytes, 'x'))));
    EXPECT_TRUE(writer.journal().entries.empty());
    EXPECT_EQ(writer.journal().byte_total, 0u);
}

// Each run starts from ten records and cursor 5, does its work with a durable step failing, and
// then loads from disk as a restart would. What must hold afterwards is that no older record is
// lost, no temporary file remains and ids do not repeat.
TEST_F(LogJournalLoad, EveryFailedDurableStepLeavesAJournalThatReopensWhole) {
    std::string fixture;
    std::uint64_t fixture_bytes = 0;
    for (std::uint64_t id = 1; id <= 10; ++id) {
        fixture += line_of(id) + "\n";
        fixture_bytes += line_of(id).size() + 1;
    }
    const auto restore = [&] {
        // Removes the whole folder, so files left by the previous run cannot influence the next
        // one.
        fs::remove_all(dir_ / "orvane-cloud");
        write("records.jsonl", fixture);
        write("cursor", "5");
    };
    const auto consistent = [&](const LogJournal& journal) {
        EXPECT_LE(journal.entries.size(), kJournalMaxEntries);
        EXPECT_LE(journal.byte_total, kJournalMaxBytes);
        // Stops this lambda before the loop below indexes past the end. ASSERT macros return
        // without a value, so they fit here but not in the lambdas that return bool.
        ASSERT_GE(journal.entries.size(), 10u) << "no older record is lost";
        // Ids start at 1 and have no gaps, so id 10 must sit at index 9.
        for (std::uint64_t id = 1; id <= 10; ++id) EXPECT_EQ(journal.entries[id - 1].id, id);
        EXPECT_FALSE(fs::exists(logs() / "journal.tmp"));
        EXPECT_FALSE(fs::exists(logs() / "cursor.tmp"));
        // Loading a second time must give the same entries, so the first load cannot leave behind
        // anything that changes the result.
        EXPECT_EQ(ids_of(load().entries), ids_of(journal.entries)) << "the reopened file is clean";
    };

    // A warning (written and synced), then the acknowledgement of it.
    ostrel::testing::fail_each_durable_step(
        restore,
        [&] {
            LogJournalWriter writer(load());
            const auto append = writer.append_record(record_of(NetworkLogLevel::Warn, "w"));
            if (!append) {
                EXPECT_EQ(append.error().kind, CloudClientError::Kind::Io) << to_string(append.error());
            }
            const bool appended = append.has_value();
            EXPECT_EQ(writer.journal().entries.back().id, 11u) << "kept in memory even when the write failed";
            // Runs even if the append failed, so a run with a failed append also covers the cursor
            // write. Memory moves to 11 whatever happens on disk.
            const bool acknowledged = writer.acknowledge_through(11).has_value();
            EXPECT_EQ(writer.journal().acknowledged, 11u);
            return appended && acknowledged;
        },
        [&](int step, bool saved) {
            const auto journal = load();
            consistent(journal);
            // The cursor file holds either the old value or the new one; a partly written number
            // or an empty file would show up here as some other value.
            EXPECT_TRUE(journal.acknowledged == 5 || journal.acknowledged == 11) << step;
            if (saved) {
                EXPECT_EQ(journal.entries.back().id, 11u) << step;
                EXPECT_EQ(journal.acknowledged, 11u) << step;
            }
            // Either record 11 or cursor 11 on disk is enough to make the next id 12. If both were
            // missing, record 10 and cursor 5 would give 11 a second time.
            EXPECT_GT(journal.next_id, 11u) << "an id is never given twice";
        });

    // A compaction: a failure keeps the old file and the queue's byte count.
    ostrel::testing::fail_each_durable_step(
        restore,
        [&] {
            LogJournalWriter writer(load());
            const bool compacted = writer.compact_journal().has_value();
            EXPECT_EQ(writer.journal().byte_total, fixture_bytes);
            return compacted;
        },
        [&](int step, bool) {
            const auto journal = load();
            consistent(journal);
            EXPECT_EQ(journal.entries.size(), 10u) << step;
            // The fixture has only whole lines within the limits, so a completed rewrite produces
            // the same bytes as the old file. The comparison therefore holds for failed and
            // successful runs alike.
            EXPECT_EQ(read_all(logs() / "records.jsonl"), fixture) << step;
        });
}

TEST_F(LogJournalLoad, ATornLastLineIsRepairedAndTheNextLineStartsAfreshAfterIt) {
    // Cut inside a line: the fragment is dropped and the file rewritten.
    write("records.jsonl", line_of(1) + "\n" + line_of(2).substr(0, 20));
    auto journal = load();
    EXPECT_EQ(ids_of(journal.entries), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(read_all(logs() / "records.jsonl"), line_of(1) + "\n");

    // A whole last line without its line end: the next append starts on a line of its own.
    write("records.jsonl", line_of(1) + "\n" + line_of(2));
    {
        LogJournalWriter writer(load());
        // If the missing line end were not supplied, the new line would be joined to record 2 and
        // neither could be read back.
        ASSERT_TRUE(writer.append_record(record_of(NetworkLogLevel::Error, "e")));
    }
    EXPECT_EQ(ids_of(load().entries), (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(said, "");
}

TEST_F(LogJournalLoad, TheCursorOnlyMovesForwardAndAMemoryJournalWritesNothing) {
    LogJournalWriter writer(load());
    ASSERT_TRUE(writer.acknowledge_through(12));
    // Acknowledging a lower id succeeds but changes nothing; moving back from 12 to 10 would make
    // ids 11 and 12 count as pending again.
    ASSERT_TRUE(writer.acknowledge_through(10));
    EXPECT_EQ(writer.journal().acknowledged, 12u);
    // The file holds the bare number without a line end.
    EXPECT_EQ(read_all(logs() / "cursor"), "12");
    EXPECT_EQ(load().next_id, 13u) << "ids continue above the cursor";

    LogJournalWriter memory(LogJournal{});
    ASSERT_TRUE(memory.append_record(record_of(NetworkLogLevel::Error, "e")));
    ASSERT_TRUE(memory.acknowledge_through(1));
    // Append, acknowledge and compact all report success without a file, so callers need no
    // separate path for the in-memory journal.
    ASSERT_TRUE(memory.compact_journal());
    EXPECT_EQ(memory.journal().acknowledged, 1u);
}

// A full queue refuses new records instead of waiting, and the counter is the only trace of them
// until the task turns it into a journal line.
TEST_F(LogJournalLoad, AFullQueueCountsItsDropsAndTheTaskJournalsThemAsOneWarning) {
    auto pipeline = make_log_pipeline();
    for (std::size_t i = 0; i < kLogQueueCapacity; ++i)
        ASSERT_TRUE(pipeline.sink->push(record_of(NetworkLogLevel::Info, "queued")));
    EXPECT_FALSE(pipeline.sink->push(record_of(NetworkLogLevel::Info, "lost")));
    EXPECT_FALSE(pipeline.sink->push(record_of(NetworkLogLevel::Info, "lost")));
    EXPECT_EQ(pipeline.sink->dropped(), 2u);

    asio::io_context io;
    // The fixed wall clock keeps timestamps predictable; the two remaining callbacks supply an
    // empty optional and no attributes.
    LogExportEnvironment environment{steady_cloud_clock(), [] { return std::uint64_t{1700000000000}; },
                                     [] { return std::optional<std::string>(); }, [] { return OtlpAttributes{}; }};
    // The receiver moves into the task, while the counter stays shared so that the test can read
    // it afterwards.
    auto done = asio::co_spawn(
        io, run_log_export_task(load(), std::move(pipeline.receiver), pipeline.dropped, std::move(environment)),
        asio::use_future);
    pipeline.sink.reset();  // the last sender: the task drains the queue and ends
    // Runs the task on this thread and returns when no work is left. The sink has to be gone by
    // then, or the task would go on waiting for records.
    io.run();
    // Rethrows an exception that ended the task, which would otherwise go unnoticed.
    done.get();
    const auto journal = load();
    // All accepted records plus one warning: two drops make a single line, placed ahead of the
    // queued records.
    ASSERT_EQ(journal.entries.size(), kLogQueueCapacity + 1);
    EXPECT_EQ(journal.entries.front().log.level, NetworkLogLevel::Warn);
    EXPECT_EQ(journal.entries.front().log.target, std::optional<std::string>("orvane.cloud.logs"));
    EXPECT_EQ(journal.entries.front().log.message,
              "Dropped 2 log records before journaling because the command queue was full");
    EXPECT_EQ(journal.entries.back().log.message, "queued");
    // The count is taken out of the counter when it is journaled, so the same drops are not
    // reported twice.
    EXPECT_EQ(pipeline.dropped->load(), 0u);
}

}  // namespace
}  // namespace ostrel::cloud
