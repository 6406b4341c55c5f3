#include "orvane/base/kv_store.h"

#include <fcntl.h>
#include <lmdb.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "orvane/base/unique_fd.h"

namespace orvane::base {
namespace {

KvError store_error(int rc) { return KvError{rc, mdb_strerror(rc)}; }

MDB_val as_val(std::string_view s) { return MDB_val{s.size(), const_cast<char*>(s.data())}; }
std::string_view as_view(const MDB_val& v) { return {static_cast<const char*>(v.mv_data), v.mv_size}; }

MDB_txn* txn_of(void* p) { return static_cast<MDB_txn*>(p); }

// Files open through a live handle of this process, by their absolute path.
// Never destroyed: the last handle may go during static destruction.
struct OpenFiles {
    std::mutex mutex;
    std::set<std::filesystem::path> paths;
};
OpenFiles& open_files() {
    // Leaked: a store closed during static destruction still releases its file here.
    static auto* files = new OpenFiles;
    return *files;
}

void release_open_file(const std::filesystem::path& identity) {
    auto& files = open_files();
    std::lock_guard lock(files.mutex);
    files.paths.erase(identity);
}

// The store maps the whole file and reads pages up to the last one its newest
// meta page names; a file cut shorter than that would fault (SIGBUS) on the
// first read. Both meta pages are checked by hand before the store opens it.
constexpr std::uint32_t kMetaMagic = 0xBEEFC0DE;
constexpr std::size_t kPageHeaderBytes = 16;
// Offsets inside a meta page's body: magic, version, address, map size, then
// two table records of 48 bytes (the first one's pad holds the page size),
// then the last page number and the transaction id.
constexpr std::size_t kMetaPageSizeAt = 24;
constexpr std::size_t kMetaLastPageAt = 120;
constexpr std::size_t kMetaTxnIdAt = 128;
constexpr std::size_t kMetaBytes = 136;

struct MetaPage {
    std::uint32_t page_size = 0;
    std::uint64_t last_page = 0;
    std::uint64_t txn_id = 0;
};

std::optional<MetaPage> read_meta(int fd, off_t page_offset) {
    unsigned char body[kMetaBytes];
    if (::pread(fd, body, sizeof body, page_offset + static_cast<off_t>(kPageHeaderBytes)) !=
        static_cast<ssize_t>(sizeof body))
        return std::nullopt;
    std::uint32_t magic = 0;
    std::memcpy(&magic, body, sizeof magic);
    if (magic != kMetaMagic) return std::nullopt;
    MetaPage meta;
    std::memcpy(&meta.page_size, body + kMetaPageSizeAt, sizeof meta.page_size);
    std::memcpy(&meta.last_page, body + kMetaLastPageAt, sizeof meta.last_page);
    std::memcpy(&meta.txn_id, body + kMetaTxnIdAt, sizeof meta.txn_id);
    return meta;
}

// Fails when an existing store file is shorter than its content. Files the
// store cannot recognise are left to it: it refuses them cleanly.
std::expected<void, KvError> check_not_truncated(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_size == 0) return {};
    const auto first = read_meta(fd.get(), 0);
    if (!first || first->page_size < 512 || (first->page_size & (first->page_size - 1)) != 0) return {};
    auto newest = *first;
    if (const auto second = read_meta(fd.get(), first->page_size); second && second->txn_id > newest.txn_id)
        newest = *second;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t pages = std::max<std::uint64_t>(newest.last_page + 1, 2);
    if (pages > size / newest.page_size || size < pages * newest.page_size) {
        return std::unexpected(KvError{
            MDB_CORRUPTED, "database file " + file.string() + " is truncated: " + std::to_string(size) +
                               " bytes, its content needs " + std::to_string(pages * newest.page_size)});
    }
    return {};
}

// Holds the file for this process alone; released when the descriptor closes.
std::expected<UniqueFd, KvError> lock_exclusively(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(store_error(errno));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK)
            return std::unexpected(KvError{EBUSY, "database file " + file.string() + " is in use by another process"});
        return std::unexpected(store_error(err));
    }
    return fd;
}

std::filesystem::path identity_of(const std::filesystem::path& file) {
    std::error_code ec;
    auto p = std::filesystem::weakly_canonical(file, ec);
    if (ec) p = std::filesystem::absolute(file, ec);
    return ec ? file : p;
}

}  // namespace

std::string to_string(const KvError& e) { return e.message; }

// ---- transactions ----

KvTransaction::KvTransaction(KvTransaction&& other) noexcept
    : store_(std::move(other.store_)), txn_(std::exchange(other.txn_, nullptr)) {}

KvTransaction& KvTransaction::operator=(KvTransaction&& other) noexcept {
    if (this != &other) {
        abort();
        store_ = std::move(other.store_);
        txn_ = std::exchange(other.txn_, nullptr);
    }
    return *this;
}

KvTransaction::~KvTransaction() { abort(); }

void KvTransaction::abort() {
    if (txn_) mdb_txn_abort(txn_of(std::exchange(txn_, nullptr)));
    store_.reset();
}

std::expected<std::optional<std::string>, KvError> KvTransaction::get(KvTable table, std::string_view key) const {
    auto found = view(table, key);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::optional<std::string>{};
    return std::optional<std::string>(std::string(**found));
}

std::expected<std::optional<std::string_view>, KvError> KvTransaction::view(KvTable table, std::string_view key) const {
    if (!txn_) return std::unexpected(store_error(EINVAL));
    MDB_val k = as_val(key);
    MDB_val v{};
    const int rc = mdb_get(txn_of(txn_), table.dbi_, &k, &v);
    if (rc == MDB_NOTFOUND) return std::optional<std::string_view>{};
    if (rc != 0) return std::unexpected(store_error(rc));
    return std::optional<std::string_view>(as_view(v));
}

std::expected<void, KvError> KvTransaction::for_each(
    KvTable table, const std::function<bool(std::string_view, std::string_view)>& visit) const {
    if (!txn_) return std::unexpected(store_error(EINVAL));
    MDB_cursor* cursor = nullptr;
    if (int rc = mdb_cursor_open(txn_of(txn_), table.dbi_, &cursor); rc != 0) return std::unexpected(store_error(rc));
    MDB_val k{};
    MDB_val v{};
    int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST);
    while (rc == 0) {
        if (!visit(as_view(k), as_view(v))) break;
        rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT);
    }
    mdb_cursor_close(cursor);
    if (rc != 0 && rc != MDB_NOTFOUND) return std::unexpected(store_error(rc));
    return {};
}

std::expected<void, KvError> KvWriteTransaction::put(KvTable table, std::string_view key, std::string_view value) {
    if (!txn_) return std::unexpected(store_error(EINVAL));
    MDB_val k = as_val(key);
    MDB_val v = as_val(value);
    if (int rc = mdb_put(txn_of(txn_), table.dbi_, &k, &v, 0); rc != 0) return std::unexpected(store_error(rc));
    return {};
}

std::expected<bool, KvError> KvWriteTransaction::erase(KvTable table, std::string_view key) {
    if (!txn_) return std::unexpected(store_error(EINVAL));
    MDB_val k = as_val(key);
    const int rc = mdb_del(txn_of(txn_), table.dbi_, &k, nullptr);
    if (rc == MDB_NOTFOUND) return false;
    if (rc != 0) return std::unexpected(store_error(rc));
    return true;
}

std::expected<void, KvError> KvWriteTransaction::commit() {
    if (!txn_) return std::unexpected(store_error(EINVAL));
    // mdb_txn_commit frees the transaction whatever its outcome.
    const int rc = mdb_txn_commit(txn_of(std::exchange(txn_, nullptr)));
    store_.reset();
    if (rc != 0) return std::unexpected(store_error(rc));
    return {};
}

// ---- store ----

std::expected<std::shared_ptr<KvStore>, KvOpenError> KvStore::open(const std::filesystem::path& file,
                                                                   std::span<const std::string_view> tables,
                                                                   Options options) {
    using Step = KvOpenError::Step;
    auto fail = [](Step step, int rc, std::size_t index = 0) {
        return std::unexpected(KvOpenError{step, index, store_error(rc)});
    };

    const auto identity = identity_of(file);
    {
        auto& files = open_files();
        std::lock_guard lock(files.mutex);
        if (!files.paths.insert(identity).second)
            return std::unexpected(KvOpenError{Step::OpenEnvironment, 0,
                                               KvError{EBUSY, "database file is already open in this process"}});
    }
    auto release_identity = [&] { release_open_file(identity); };

    if (auto intact = check_not_truncated(file); !intact) {
        release_identity();
        return std::unexpected(KvOpenError{Step::OpenEnvironment, 0, std::move(intact.error())});
    }

    MDB_env* env = nullptr;
    if (int rc = mdb_env_create(&env); rc != 0) {
        release_identity();
        return fail(Step::OpenEnvironment, rc);
    }
    auto close_env = [&] {
        mdb_env_close(env);
        release_identity();
    };
    int rc = mdb_env_set_maxdbs(env, static_cast<MDB_dbi>(tables.size()));
    if (rc == 0) rc = mdb_env_set_mapsize(env, options.map_size);
    // NOTLS: read transactions are not tied to the thread that began them, so
    // async code and thread pools may hold them across hops.
    if (rc == 0) rc = mdb_env_open(env, file.c_str(), MDB_NOSUBDIR | MDB_NOTLS, 0644);
    // A folder or file that cannot be written (a read-only mount, taken
    // permissions) still serves reads: opened read-only, without the lock
    // file, which could not be made there. Nobody can write it meanwhile.
    bool read_only = false;
    if ((rc == EACCES || rc == EROFS) && ::access(file.c_str(), R_OK) == 0) {
        mdb_env_close(env);
        env = nullptr;
        rc = mdb_env_create(&env);
        if (rc == 0) rc = mdb_env_set_maxdbs(env, static_cast<MDB_dbi>(tables.size()));
        if (rc == 0) rc = mdb_env_set_mapsize(env, options.map_size);
        if (rc == 0) rc = mdb_env_open(env, file.c_str(), MDB_NOSUBDIR | MDB_NOTLS | MDB_RDONLY | MDB_NOLOCK, 0644);
        read_only = rc == 0;
    }
    if (rc != 0) {
        close_env();
        return fail(Step::OpenEnvironment, rc);
    }
    UniqueFd held;
    if (options.exclusive) {
        auto locked = lock_exclusively(file);
        if (!locked) {
            close_env();
            return std::unexpected(KvOpenError{Step::OpenEnvironment, 0, std::move(locked.error())});
        }
        held = std::move(*locked);
    }

    // Frees the reader slots of processes that ended with a read transaction open.
    int stale = 0;
    (void)mdb_reader_check(env, &stale);

    MDB_txn* txn = nullptr;
    if (rc = mdb_txn_begin(env, nullptr, read_only ? MDB_RDONLY : 0, &txn); rc != 0) {
        close_env();
        return fail(Step::BeginTransaction, rc);
    }
    std::vector<std::pair<std::string, unsigned>> opened;
    opened.reserve(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const std::string name(tables[i]);
        MDB_dbi dbi = 0;
        // Read-only, a table the file lacks cannot be made: it is not found.
        rc = name.empty() ? EINVAL : mdb_dbi_open(txn, name.c_str(), read_only ? 0 : MDB_CREATE, &dbi);
        if (rc != 0) {
            mdb_txn_abort(txn);
            close_env();
            return fail(Step::OpenTable, rc, i);
        }
        opened.emplace_back(name, dbi);
    }
    if (rc = mdb_txn_commit(txn); rc != 0) {
        close_env();
        return fail(Step::Commit, rc);
    }

    auto store = std::make_shared<KvStore>(Private{}, identity, env);
    store->tables_ = std::move(opened);
    store->read_only_ = read_only;
    store->exclusive_fd_ = held.release();
    return store;
}

KvStore::~KvStore() {
    // Table handles need no closing: they end with the environment.
    mdb_env_close(static_cast<MDB_env*>(env_));
    if (exclusive_fd_ >= 0) ::close(exclusive_fd_);
    release_open_file(path_);
}

std::expected<KvTable, KvError> KvStore::table(std::string_view name) const {
    for (const auto& [n, dbi] : tables_) {
        if (n == name) return KvTable(dbi, &n);
    }
    return std::unexpected(store_error(MDB_NOTFOUND));
}

std::expected<KvReadTransaction, KvError> KvStore::begin_read() const {
    MDB_txn* txn = nullptr;
    if (int rc = mdb_txn_begin(static_cast<MDB_env*>(env_), nullptr, MDB_RDONLY, &txn); rc != 0)
        return std::unexpected(store_error(rc));
    return KvReadTransaction(shared_from_this(), txn);
}

std::expected<KvWriteTransaction, KvError> KvStore::begin_write() {
    if (read_only_)
        return std::unexpected(KvError{EACCES, "database file " + path_.string() + " is open read-only"});
    MDB_txn* txn = nullptr;
    if (int rc = mdb_txn_begin(static_cast<MDB_env*>(env_), nullptr, 0, &txn); rc != 0)
        return std::unexpected(store_error(rc));
    return KvWriteTransaction(shared_from_this(), txn);
}

}  // namespace orvane::base
