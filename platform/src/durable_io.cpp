/*
 * Wraps write, fsync and the rename calls so that a chosen call can be made to fail without
 * reaching the kernel. Each wrapper first asks seam_fails, which counts matching calls in shared
 * atomics and sets errno at the chosen one; otherwise the real call runs and its result goes back
 * unchanged. The functions in fault_seam arm, read and clear that state.
 */
#include "ostrel/pal/durable_io.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace ostrel::pal {
namespace {

constexpr int kOff = -1;
constexpr int kAny = 3;

// The armed kind (a DurableCall, kAny, or kOff), the call to fail, its errno,
// and the calls counted so far.
std::atomic<int> g_kind{kOff};
std::atomic<int> g_nth{0};
std::atomic<int> g_error{0};
std::atomic<int> g_calls{0};
std::atomic<bool> g_fired{false};

// True when this call is the one to fail (errno is then set).
bool seam_fails(DurableCall call) {
    const int kind = g_kind.load(std::memory_order_relaxed);
    if (kind == kOff) return false;
    if (kind != kAny && kind != static_cast<int>(call)) return false;
    // Numbers start at 1 and counting goes on past the failure: with nth 2 the first call passes,
    // the second fails and the third passes again.
    if (g_calls.fetch_add(1, std::memory_order_relaxed) + 1 != g_nth.load(std::memory_order_relaxed)) return false;
    g_fired.store(true, std::memory_order_relaxed);
    errno = g_error.load(std::memory_order_relaxed);
    return true;
}

void arm(int kind, int nth, int error) {
    // Switched off while the other values change, with the kind stored last, so calls that see
    // kOff meanwhile are neither counted nor failed.
    g_kind.store(kOff);
    g_calls.store(0);
    g_fired.store(false);
    g_nth.store(nth);
    g_error.store(error);
    g_kind.store(kind);
}

}  // namespace

ssize_t durable_write(int fd, const void* data, std::size_t size) {
    if (seam_fails(DurableCall::Write)) return -1;
    return ::write(fd, data, size);
}

int durable_fsync(int fd) {
    if (seam_fails(DurableCall::Fsync)) return -1;
    return ::fsync(fd);
}

int durable_rename(const char* from, const char* to) {
    if (seam_fails(DurableCall::Rename)) return -1;
    return ::rename(from, to);
}

int durable_renameat2(const char* from, const char* to, unsigned flags) {
    if (seam_fails(DurableCall::Rename)) return -1;
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

namespace fault_seam {

void fail_nth(DurableCall kind, int nth, int error) { arm(static_cast<int>(kind), nth, error); }
void fail_nth_of_any(int nth, int error) { arm(kAny, nth, error); }
// Counting starts at 1, so an nth of 0 counts calls without failing the first or those after it.
void count_only() { arm(kAny, 0, 0); }
bool fail_now(DurableCall kind) { return seam_fails(kind); }
int calls() { return g_calls.load(); }
bool fired() { return g_fired.load(); }
void disarm() { g_kind.store(kOff); }

}  // namespace fault_seam
}  // namespace ostrel::pal
