#pragma once
// KvStore: a key-value database in one file (`*.kvs`), made of named tables that
// map byte-string keys to byte-string values, with ACID transactions.
//
// Layout and rules:
//  - One file per store, plus its lock file "<file>-lock" beside it. The tables
//    are declared when the store is opened, created when missing, and opened once
//    for the life of the handle; no table can be added later.
//  - Every read runs in a read transaction, every change in a write transaction.
//    A read transaction sees the state of the last commit before it began, for its
//    whole life. A write transaction's changes become visible, all at once, when
//    commit() succeeds; a transaction dropped without commit changes nothing.
//  - Errors are values (KvError) carrying the store's own error text.
//
// Threads:
//  - The handle may be shared by any number of threads.
//  - Read transactions are not bound to a thread: any thread may begin one, several
//    may be open on one thread, and one may be handed to another thread (used by one
//    thread at a time).
//  - One write transaction runs at a time per store; begin_write() waits for the
//    current one to end. A write transaction must be used and ended (committed or
//    dropped) on the thread that began it. Beginning a second write transaction on a
//    thread that holds one deadlocks.
//  - Keep transactions short: a long read transaction keeps the file from reusing
//    the space of values changed meanwhile.
//
// Size: the file may grow up to the map size (Options::map_size, 1 GiB unless
// given). The map size reserves address space only; the file itself grows with its
// content. A change that would pass it fails with the store's "map full" error.
//
// Within one process a file may be open through one handle at a time: a second
// open() of the same file while the first handle lives fails (the store's locks
// are per process, and a second handle would break them when it closes).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::base {

struct KvError {
    int code = 0;         // the store's error number (a system errno or a store code)
    std::string message;  // the store's error text for it

    friend bool operator==(const KvError&, const KvError&) = default;
};

// The display text: the message.
std::string to_string(const KvError& e);

// Where open() failed.
struct KvOpenError {
    enum class Step : std::uint8_t {
        OpenEnvironment,  // creating or mapping the file
        BeginTransaction, // the write transaction that creates the tables
        OpenTable,        // creating or opening table `table_index` of the list
        Commit,           // committing the table creation
    };
    Step step = Step::OpenEnvironment;
    std::size_t table_index = 0;  // OpenTable only
    KvError error;

    friend bool operator==(const KvOpenError&, const KvOpenError&) = default;
};

class KvStore;

// A table of an open store, valid for the life of that store and only with
// transactions of that store.
class KvTable {
public:
    KvTable() = default;
    const std::string& name() const { return *name_; }

private:
    friend class KvStore;
    friend class KvTransaction;
    friend class KvWriteTransaction;
    KvTable(unsigned dbi, const std::string* name) : dbi_(dbi), name_(name) {}
    unsigned dbi_ = 0;
    const std::string* name_ = nullptr;
};

// Operations shared by both kinds of transaction. Move-only; the destructor ends a
// transaction that is still open without committing it. Keys must be 1 to 511
// bytes (the store's limit); an empty or longer key fails with the store's
// "bad value size" error.
class KvTransaction {
public:
    KvTransaction(KvTransaction&& other) noexcept;
    KvTransaction& operator=(KvTransaction&& other) noexcept;
    KvTransaction(const KvTransaction&) = delete;
    KvTransaction& operator=(const KvTransaction&) = delete;
    ~KvTransaction();

    // The value under `key`, or none when there is no row.
    std::expected<std::optional<std::string>, KvError> get(KvTable table, std::string_view key) const;
    // The same without a copy: the bytes in the store's own map, valid until
    // the transaction ends or writes.
    std::expected<std::optional<std::string_view>, KvError> view(KvTable table, std::string_view key) const;

    // Calls `visit` for every row of the table in ascending byte order of the keys,
    // until it returns false. The views are valid during the call only.
    std::expected<void, KvError> for_each(
        KvTable table, const std::function<bool(std::string_view key, std::string_view value)>& visit) const;

    // Ends the transaction without committing (also done by the destructor).
    void abort();

    bool is_open() const { return txn_ != nullptr; }

protected:
    KvTransaction(std::shared_ptr<const KvStore> store, void* txn) : store_(std::move(store)), txn_(txn) {}
    std::shared_ptr<const KvStore> store_;  // keeps the file open while the transaction lives
    void* txn_ = nullptr;                   // MDB_txn*
};

class KvReadTransaction : public KvTransaction {
private:
    friend class KvStore;
    using KvTransaction::KvTransaction;
};

class KvWriteTransaction : public KvTransaction {
public:
    // Stores `value` under `key`, replacing any previous value.
    std::expected<void, KvError> put(KvTable table, std::string_view key, std::string_view value);
    // Deletes the row under `key`. Gives whether there was one.
    std::expected<bool, KvError> erase(KvTable table, std::string_view key);
    // Makes every change of the transaction durable and visible, then ends it. On
    // failure nothing of the transaction is kept. The transaction is ended either way.
    std::expected<void, KvError> commit();

private:
    friend class KvStore;
    using KvTransaction::KvTransaction;
};

class KvStore : public std::enable_shared_from_this<KvStore> {
public:
    static constexpr std::size_t kDefaultMapSize = std::size_t{1} << 30;  // 1 GiB of address space

    struct Options {
        std::size_t map_size = kDefaultMapSize;
        // Holds the file for this process alone (an advisory whole-file lock,
        // released with the handle); another process's open then fails with
        // EBUSY "database file <file> is in use by another process".
        bool exclusive = false;
    };

    // Opens the store in `file`, creating the file when it does not exist (its
    // directory must exist), and creates or opens `tables` (distinct, non-empty
    // names) in one write transaction. The error tells which step failed. A file
    // shorter than its own content (cut by a crash or a copy) fails at
    // OpenEnvironment with the store's "corrupted" code and a text naming it.
    // An existing file that cannot be opened for writing (its folder or itself
    // not writable: no lock file can be made) is opened read-only instead:
    // read_only() says so, reads work, a table the file lacks fails at
    // OpenTable with "not found", and begin_write() fails with EACCES
    // "database file <file> is open read-only".
    static std::expected<std::shared_ptr<KvStore>, KvOpenError> open(const std::filesystem::path& file,
                                                                     std::span<const std::string_view> tables,
                                                                     Options options);
    static std::expected<std::shared_ptr<KvStore>, KvOpenError> open(const std::filesystem::path& file,
                                                                     std::span<const std::string_view> tables) {
        return open(file, tables, Options{});
    }

    KvStore(const KvStore&) = delete;
    KvStore& operator=(const KvStore&) = delete;
    ~KvStore();

    // The table of that name, declared at open(); an undeclared name fails with the
    // store's "not found" error.
    std::expected<KvTable, KvError> table(std::string_view name) const;

    std::expected<KvReadTransaction, KvError> begin_read() const;
    std::expected<KvWriteTransaction, KvError> begin_write();

    // The file, as an absolute path.
    const std::filesystem::path& path() const { return path_; }
    // Whether the store was opened read-only (see open()).
    bool read_only() const { return read_only_; }

private:
    friend class KvTransaction;
    struct Private {};

public:
    KvStore(Private, std::filesystem::path path, void* env) : path_(std::move(path)), env_(env) {}

private:
    std::filesystem::path path_;
    void* env_ = nullptr;  // MDB_env*
    int exclusive_fd_ = -1;
    bool read_only_ = false;
    std::vector<std::pair<std::string, unsigned>> tables_;
};

}  // namespace orvane::base
