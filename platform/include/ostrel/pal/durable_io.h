#pragma once
// The system calls under every durable write (write, fsync, rename), with a
// failure seam in front of them for tests.
//
// The writers of state files (orvane::base::write_file_atomic and
// ostrel::pal::replace_file) call these in place of the raw calls. Outside tests
// each is the raw call after one relaxed atomic load. A test arms the seam to
// fail the n-th call of a kind and checks that the file it writes keeps the old
// or the new content. The seam is process-wide: tests that arm it must not run
// writers they do not watch at the same time.
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace ostrel::pal {

enum class DurableCall : std::uint8_t { Write, Fsync, Rename };

// write(2), fsync(2), rename(2) and renameat2(2) on AT_FDCWD: the same results
// and errno, unless the seam fails the call (then -1 with the armed errno, and
// nothing is done).
ssize_t durable_write(int fd, const void* data, std::size_t size);
int durable_fsync(int fd);
int durable_rename(const char* from, const char* to);
int durable_renameat2(const char* from, const char* to, unsigned flags);

namespace fault_seam {

// Counts calls from now on; the `nth` (from 1) call of `kind` fails with `error`.
// Later calls succeed again.
void fail_nth(DurableCall kind, int nth, int error);
// The same, counting calls of every kind together.
void fail_nth_of_any(int nth, int error);
// Counts calls of every kind from now on and fails none.
void count_only();
// For a wrapper around another library's own calls (the key-value store's
// pwrite and fdatasync): counts this call of `kind` and gives true, with errno
// set, when it is the one to fail; the wrapper then returns -1 without the call.
bool fail_now(DurableCall kind);
// Calls counted since the last arming (of the kind armed, or all).
int calls();
// Whether the armed failure happened.
bool fired();
// Fails nothing and stops counting.
void disarm();

}  // namespace fault_seam
}  // namespace ostrel::pal
