// The index database under failed writes and flushes: the store writes its
// pages and meta pages with its own pwrite/writev and flushes with fdatasync,
// so this binary wraps those calls and fails the n-th one made on the index
// file (through the platform's failure seam). After each failure the file is
// reopened and must hold the old row or the new one.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

#include "orvane/ovapp/core/index_tables.h"
#include "orvane/ovapp/core/metadata_database.h"
#include "ostrel/pal/durable_io.h"
#include "ostrel/testing/durable_faults.h"
#include "ostrel/testing/temp_dir.h"

namespace {

// The file whose calls the seam sees (device and inode; 0: none).
std::atomic<dev_t> g_watched_dev{0};
std::atomic<ino_t> g_watched_ino{0};

bool seam_fails_on(int fd, ostrel::pal::DurableCall kind) {
    const ino_t ino = g_watched_ino.load(std::memory_order_relaxed);
    if (ino == 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_ino != ino || st.st_dev != g_watched_dev.load(std::memory_order_relaxed))
        return false;
    return ostrel::pal::fault_seam::fail_now(kind);
}

template <class F>
F next_definition(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// The store's own calls bind to these definitions of the executable.
extern "C" {
ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    static const auto next = next_definition<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (seam_fails_on(fd, ostrel::pal::DurableCall::Write)) return -1;
    return next(fd, data, size, offset);
}
ssize_t writev(int fd, const struct iovec* parts, int count) {
    static const auto next = next_definition<ssize_t (*)(int, const struct iovec*, int)>("writev");
    if (seam_fails_on(fd, ostrel::pal::DurableCall::Write)) return -1;
    return next(fd, parts, count);
}
int fdatasync(int fd) {
    static const auto next = next_definition<int (*)(int)>("fdatasync");
    if (seam_fails_on(fd, ostrel::pal::DurableCall::Fsync)) return -1;
    return next(fd);
}
int fsync(int fd) {
    static const auto next = next_definition<int (*)(int)>("fsync");
    if (seam_fails_on(fd, ostrel::pal::DurableCall::Fsync)) return -1;
    return next(fd);
}
}

namespace {

using namespace orvane::ovapp;
using orvane::app_context::ServiceEnv;
namespace fs = std::filesystem;

OvAppRecord record_of(std::uint32_t major, std::int64_t opened_at) {
    OvAppRecord r;
    r.ovappid = "app.one";
    r.release_type = ReleaseType::Release;
    r.version = {major, 0, 0};
    r.fingermark = "00ff00ff00ff00ff";
    r.install_path = "/data/orvane/ovapps/00ff00ff00ff00ff";
    r.last_open_at = opened_at;
    return r;
}

TEST(IndexDurability, EveryFailedCommitStepLeavesTheOldOrTheNewRow) {
    ostrel::testing::TempDir dir;
    const auto file = dir.path() / std::string(kMetadataFileName);
    const auto old_row = record_of(1, 100);
    // Large enough to take several pages, so the page flush has more than one write.
    auto new_row = record_of(2, 200);
    new_row.install_path = "/data/" + std::string(20000, 'p');
    std::shared_ptr<MetadataDatabase> db;

    auto watch = [&](bool on) {
        struct stat st {};
        if (on) {
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
        }
        g_watched_dev = on ? st.st_dev : 0;
        g_watched_ino = on ? st.st_ino : 0;
    };
    auto restore = [&] {
        watch(false);
        db.reset();
        fs::remove(file);
        fs::remove(fs::path(file.string() + "-lock"));
        auto opened = open_metadata_database(file);
        ASSERT_TRUE(opened) << to_string(opened.error());
        db = *opened;
        ASSERT_TRUE(write_installed_record(*db, old_row, ServiceEnv::Prod));
        watch(true);
    };
    auto save = [&] { return write_installed_record(*db, new_row, ServiceEnv::Prod).has_value(); };
    auto check = [&](int step, bool saved) {
        watch(false);
        db.reset();  // a failed meta write leaves the handle unusable: reopen
        auto reopened = open_metadata_database(file);
        ASSERT_TRUE(reopened) << "step " << step << ": " << to_string(reopened.error());
        db = *reopened;
        auto row = read_installed_record(*db, "app.one", ReleaseType::Release, ServiceEnv::Prod);
        ASSERT_TRUE(row) << "step " << step << ": " << to_string(row.error());
        ASSERT_TRUE(row->has_value()) << "step " << step << ": the row is gone";
        if (saved) {
            EXPECT_EQ(**row, new_row) << "step " << step << " reported success";
        } else {
            EXPECT_TRUE(**row == old_row || **row == new_row) << "step " << step;
        }
        // The reopened file takes the next commit.
        EXPECT_TRUE(write_installed_record(*db, new_row, ServiceEnv::Prod)) << "step " << step;
    };
    ostrel::testing::fail_each_durable_step(restore, save, check);
    watch(false);
}

}  // namespace
