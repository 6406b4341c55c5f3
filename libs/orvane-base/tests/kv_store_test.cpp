/*
 * Drives KvStore against real files in temporary folders, from plain reads and writes to cut,
 * locked and read-only files. The usual path is that open_store gives a shared handle, the handle
 * gives tables and transactions, a write transaction puts and commits, and rows reads the outcome
 * through a fresh read transaction. Each test has its own TempDir, so no file passes from one to
 * another. Within a process a file can be open once at a time, which is why some inner scopes and
 * reset() calls end a store before the next open.
 */
#include "orvane/base/kv_store.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <lmdb.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "ostrel/testing/temp_dir.h"
#include "ostrel/testing/write_access.h"

namespace fs = std::filesystem;
using namespace orvane::base;
using ostrel::testing::TempDir;

namespace {

constexpr std::string_view kTables[] = {"alpha", "beta"};

// Reports a failed open with the store's message and returns null, so callers check the pointer
// with ASSERT_TRUE before using it.
std::shared_ptr<KvStore> open_store(const fs::path& file) {
    auto s = KvStore::open(file, kTables);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().error.message);
    return s ? *s : nullptr;
}

// Copies a whole table into a map, so the result stays valid after the read transaction ends. The
// callback returns true to go on to the next row.
std::map<std::string, std::string> rows(const KvStore& store, std::string_view table) {
    std::map<std::string, std::string> out;
    auto t = store.table(table);
    auto txn = store.begin_read();
    EXPECT_TRUE(t && txn);
    EXPECT_TRUE(txn->for_each(*t, [&](std::string_view k, std::string_view v) {
        out.emplace(k, v);
        return true;
    }));
    return out;
}

TEST(KvStore, OneFileWithLockFileAndTablesThatPersist) {
    TempDir dir;
    const auto file = dir / "index.kvs";
    {
        auto store = open_store(file);
        ASSERT_TRUE(store);
        EXPECT_TRUE(fs::is_regular_file(file));
        EXPECT_TRUE(fs::exists(dir / "index.kvs-lock"));
        auto alpha = store->table("alpha");
        ASSERT_TRUE(alpha);
        auto w = store->begin_write();
        ASSERT_TRUE(w);
        // The length is given because the value holds a zero byte: built from the bare literal,
        // the view would stop after "v".
        ASSERT_TRUE(w->put(*alpha, "k", std::string_view("v\0w", 3)));
        ASSERT_TRUE(w->commit());
        EXPECT_FALSE(w->is_open());
    }
    // The first handle went with its scope, so these rows come from what the commit left in the
    // file.
    auto store = open_store(file);
    ASSERT_TRUE(store);
    EXPECT_EQ(rows(*store, "alpha"), (std::map<std::string, std::string>{{"k", std::string("v\0w", 3)}}));
    EXPECT_TRUE(rows(*store, "beta").empty());
}

TEST(KvStore, TablesAreSeparateAndIterationIsInKeyOrder) {
    TempDir dir;
    auto store = open_store(dir / "s.kvs");
    ASSERT_TRUE(store);
    auto alpha = *store->table("alpha");
    auto beta = *store->table("beta");
    auto w = *store->begin_write();
    // Keys go in out of order, so the sorted result below must come from the store.
    for (auto k : {"b", "a", "c"}) ASSERT_TRUE(w.put(alpha, k, std::string("A") + k));
    ASSERT_TRUE(w.put(beta, "a", "B"));
    ASSERT_TRUE(w.put(alpha, "a", "replaced"));
    ASSERT_TRUE(w.commit());

    std::vector<std::string> keys;
    auto r = *store->begin_read();
    ASSERT_TRUE(r.for_each(alpha, [&](std::string_view k, std::string_view) {
        keys.emplace_back(k);
        // After "a" the size is 1 and the walk goes on; after "b" it is 2 and the walk ends, so
        // "c" is not visited. Stopping early still counts as success.
        return keys.size() < 2;  // stops early
    }));
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(r.get(alpha, "a").value(), "replaced");
    EXPECT_EQ(r.get(beta, "a").value(), "B");
    // An absent key is a success that holds nullopt, not an error, and the "b" in alpha does not
    // show through in beta.
    EXPECT_EQ(r.get(beta, "b").value(), std::nullopt);
}

TEST(KvStore, UncommittedChangesAreDroppedAndReadersSeeTheirSnapshot) {
    TempDir dir;
    auto store = open_store(dir / "s.kvs");
    ASSERT_TRUE(store);
    auto alpha = *store->table("alpha");
    {
        auto w = *store->begin_write();
        ASSERT_TRUE(w.put(alpha, "x", "1"));
        ASSERT_TRUE(w.put(alpha, "y", "1"));
        ASSERT_TRUE(w.commit());
    }
    {
        auto w = *store->begin_write();
        ASSERT_TRUE(w.put(alpha, "x", "2"));
        EXPECT_EQ(w.get(alpha, "x").value(), "2");  // a transaction sees its own changes
        // erase tells whether there was a row to remove, so the second call on the same key
        // succeeds with false.
        EXPECT_EQ(w.erase(alpha, "y").value(), true);
        EXPECT_EQ(w.erase(alpha, "y").value(), false);
    }  // dropped without commit
    EXPECT_EQ(rows(*store, "alpha"), (std::map<std::string, std::string>{{"x", "1"}, {"y", "1"}}));

    // This snapshot is taken while `x` is "1" and stays open across the writer's commit.
    auto before = *store->begin_read();
    // A view is the reader's snapshot too, kept through another's commit.
    const auto seen = before.view(alpha, "x");
    ASSERT_TRUE(seen && *seen);
    EXPECT_FALSE(before.view(alpha, "z").value());
    std::jthread writer([&] {
        auto w = *store->begin_write();
        ASSERT_TRUE(w.put(alpha, "x", "3"));
        ASSERT_TRUE(w.commit());
    });
    // Joining first makes sure the commit is done, so the old value read next is due to the
    // snapshot and not to timing.
    writer.join();
    EXPECT_EQ(before.get(alpha, "x").value(), "1");
    // The outer layer is the call's result, the inner one whether the key exists. The view is read
    // while `before` is still open, since it belongs to that transaction.
    EXPECT_EQ(**seen, "1");
    EXPECT_EQ(store->begin_read()->get(alpha, "x").value(), "3");
}

TEST(KvStore, ReadTransactionMayEndOnAnotherThread) {
    TempDir dir;
    auto store = open_store(dir / "s.kvs");
    ASSERT_TRUE(store);
    auto alpha = *store->table("alpha");
    auto r = *store->begin_read();
    // By default LMDB allows one read transaction per thread. Here a second one must open beside
    // the first and stay open when the first is aborted elsewhere.
    auto second = *store->begin_read();  // two on one thread
    std::jthread([&] { EXPECT_EQ(r.get(alpha, "none").value(), std::nullopt); r.abort(); }).join();
    EXPECT_FALSE(r.is_open());
    EXPECT_TRUE(second.is_open());
}

TEST(KvStore, ErrorsCarryTheStoreText) {
    TempDir dir;
    auto store = open_store(dir / "s.kvs");
    ASSERT_TRUE(store);

    auto missing = store->table("gamma");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, MDB_NOTFOUND);
    EXPECT_EQ(to_string(missing.error()), mdb_strerror(MDB_NOTFOUND));

    auto w = *store->begin_write();
    // LMDB does not accept a key of length zero; the refusal comes from put itself, before any
    // commit.
    auto empty_key = w.put(*store->table("alpha"), "", "v");
    ASSERT_FALSE(empty_key);
    EXPECT_EQ(empty_key.error().message, mdb_strerror(MDB_BAD_VALSIZE));
    w.abort();

    // The same file twice in one process would break the store's locks.
    auto twice = KvStore::open(dir / "s.kvs", kTables);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().step, KvOpenError::Step::OpenEnvironment);
    store.reset();
    EXPECT_TRUE(KvStore::open(dir / "s.kvs", kTables));  // free again once the handle is gone

    auto no_dir = KvStore::open(dir / "missing" / "s.kvs", kTables);
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(no_dir.error().step, KvOpenError::Step::OpenEnvironment);
    // The code field carries system errors as well as LMDB's own. LMDB's codes are negative, so
    // they do not collide with errno values such as ENOENT.
    EXPECT_EQ(no_dir.error().error.code, ENOENT);
}

TEST(KvStore, MapFullFailsTheCommitAndKeepsTheOldContent) {
    TempDir dir;
    // The map holds 65536 bytes, while the loop below offers up to 1000 values of 512 bytes,
    // 512000 in all, so the space must run out.
    auto opened = KvStore::open(dir / "small.kvs", kTables, KvStore::Options{.map_size = 64 * 1024});
    ASSERT_TRUE(opened);
    auto store = *opened;
    auto alpha = *store->table("alpha");
    auto w = *store->begin_write();
    // A default-built expected<void> holds success, which lets the loop start; it then stops at
    // the first put that fails.
    std::expected<void, KvError> st;
    for (int i = 0; i < 1000 && st; ++i) st = w.put(alpha, "key" + std::to_string(i), std::string(512, 'x'));
    if (st) st = w.commit();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code, MDB_MAP_FULL);
    w.abort();
    EXPECT_TRUE(rows(*store, "alpha").empty());
}

TEST(KvStore, AFileCutShorterThanItsContentFailsInsteadOfFaulting) {
    TempDir dir;
    const auto file = dir / "index.kvs";
    {
        auto store = open_store(file);
        ASSERT_TRUE(store);
        auto alpha = *store->table("alpha");
        auto w = *store->begin_write();
        // 200 values of 300 bytes make at least 60000 bytes, so all the cuts below fall inside the
        // content.
        for (int i = 0; i < 200; ++i) ASSERT_TRUE(w.put(alpha, "key" + std::to_string(i), std::string(300, 'v')));
        ASSERT_TRUE(w.commit());
    }
    const auto full = fs::file_size(file);
    ASSERT_GT(full, 20000u);
    // LMDB reads through a memory map, where touching a page past the end of the file raises a
    // signal instead of returning an error. The short length therefore has to be noticed during
    // open. The sizes include one that is not a multiple of 4096.
    for (const std::uintmax_t cut : {5000u, 8192u, 12288u, 20000u}) {
        const auto copy = dir / ("cut-" + std::to_string(cut) + ".kvs");
        fs::copy_file(file, copy);
        fs::resize_file(copy, cut);
        auto opened = KvStore::open(copy, kTables);
        ASSERT_FALSE(opened) << cut;
        EXPECT_EQ(opened.error().step, KvOpenError::Step::OpenEnvironment);
        EXPECT_EQ(opened.error().error.code, MDB_CORRUPTED) << cut;
        EXPECT_NE(opened.error().error.message.find(copy.string()), std::string::npos) << opened.error().error.message;
    }
    // A cut inside the first meta page is refused by the store itself.
    const auto tiny = dir / "cut-4096.kvs";
    fs::copy_file(file, tiny);
    fs::resize_file(tiny, 4096);
    EXPECT_FALSE(KvStore::open(tiny, kTables));
    EXPECT_EQ(rows(*open_store(file), "alpha").size(), 200u);  // the intact file still opens
}

TEST(KvStore, AnExclusiveStoreIsHeldAgainstOtherOpeners) {
    TempDir dir;
    const auto file = dir / "index.kvs";
    auto opened = KvStore::open(file, kTables, KvStore::Options{.exclusive = true});
    ASSERT_TRUE(opened);
    // Another open file description stands for another process here.
    const int other = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // LOCK_NB makes the call fail at once while the store holds the lock; without it the test
    // would hang here.
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    opened->reset();
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);  // released with the handle

    // The descriptor `other` took the lock just above and still holds it, so now the store is the
    // one refused.
    auto refused = KvStore::open(file, kTables, KvStore::Options{.exclusive = true});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error.code, EBUSY);
    EXPECT_EQ(refused.error().error.message, "database file " + file.string() + " is in use by another process");
    ::close(other);
    // Closing `other` gave up its lock, so the exclusive open works again.
    EXPECT_TRUE(KvStore::open(file, kTables, KvStore::Options{.exclusive = true}));
}

TEST(KvStore, AFolderThatCannotBeWrittenStillServesReads) {
    TempDir dir;
    const auto file = dir / "index.kvs";
    {
        auto store = open_store(file);
        ASSERT_TRUE(store);
        auto alpha = store->table("alpha");
        ASSERT_TRUE(alpha);
        auto w = store->begin_write();
        ASSERT_TRUE(w);
        ASSERT_TRUE(w->put(*alpha, "k", "v"));
        ASSERT_TRUE(w->commit());
        EXPECT_FALSE(store->read_only());
    }
    // Without the lock file, the store must open in a folder where it cannot create a new one.
    fs::remove(dir / "index.kvs-lock");
    ostrel::testing::without_write_access(dir.path(), [&] {
        auto store = KvStore::open(file, kTables);
        ASSERT_TRUE(store) << store.error().error.message;
        EXPECT_TRUE((*store)->read_only());
        EXPECT_EQ(rows(**store, "alpha"), (std::map<std::string, std::string>{{"k", "v"}}));
        EXPECT_TRUE(rows(**store, "beta").empty());
        // The refusal comes when the transaction begins, so no change can be gathered and then
        // lost at commit.
        const auto write = (*store)->begin_write();
        ASSERT_FALSE(write);
        EXPECT_EQ(write.error(), (KvError{EACCES, "database file " + file.string() + " is open read-only"}));
        // The handle has to go before the same file is opened again below.
        store->reset();

        // A table the file lacks cannot be made.
        constexpr std::string_view kMore[] = {"alpha", "gamma"};
        const auto more = KvStore::open(file, kMore);
        ASSERT_FALSE(more);
        EXPECT_EQ(more.error().step, KvOpenError::Step::OpenTable);
        // The index points into the list given to open: "alpha" at 0 is found, "gamma" at 1 is
        // not.
        EXPECT_EQ(more.error().table_index, 1u);
        EXPECT_EQ(more.error().error.code, MDB_NOTFOUND);

        // No file to read: the folder's refusal, as before.
        EXPECT_EQ(KvStore::open(dir / "missing.kvs", kTables).error().error.code, EACCES);
    });
    // The read-only opens left no lock file behind, and the next open gets a writable store again.
    EXPECT_FALSE(fs::exists(dir / "index.kvs-lock"));
    auto writable = open_store(file);
    ASSERT_TRUE(writable);
    EXPECT_FALSE(writable->read_only());
    EXPECT_TRUE(writable->begin_write());
}

}  // namespace
