#pragma once
// Limits of the script runtime, one reason each.
#include <cstddef>

namespace vesk {

// How much more stack a native frame takes in this build than in a plain
// one: AddressSanitizer's red zones around the engine's locals make each
// script call cost about three times the stack, so the same script depth
// needs three times the stack (and the headroom below the limit).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kFrameCostFactor = 3;
#else
inline constexpr std::size_t kFrameCostFactor = 1;
#endif

// Stack reserved for every script worker thread: deep but legitimate script
// recursion (framework code, recursive renderers) needs far more than the
// default engine limit of 256 KiB, which allows only about 430 frames.
inline constexpr std::size_t kWorkerStackSize = 8 * 1024 * 1024 * kFrameCostFactor;

// The engine's own stack limit on a worker: the thread's stack less 1 MiB of
// headroom for host frames (host functions, job draining, the event loop), so
// that runaway recursion ends in a catchable error instead of a crash. A
// runtime also never takes more than the stack left below where it is made.
inline constexpr std::size_t kDefaultStackLimit = kWorkerStackSize - 1024 * 1024 * kFrameCostFactor;

// What one runtime's engine may allocate: far above what a mini-app's logic
// holds, small enough that a script allocating without end stops here, with
// the host and the other apps' runtimes untouched. Past it allocations fail
// and the runtime's scripts end until its memory falls back below
// kScriptMemoryResumePercent of it.
inline constexpr std::size_t kScriptMemoryLimit = 256 * 1024 * 1024;
inline constexpr std::size_t kScriptMemoryResumePercent = 75;

// Bytes granted past the memory limit to the error that ends a script (the
// error, its message and stack text, the host's reading of it): without
// them that error cannot be made at the limit and a catch takes its place.
inline constexpr std::size_t kScriptEndingErrorRoom = 16 * 1024;

// Script data that crosses into the host (a value's JSON for a host API, a
// bridge message, a tool's arguments) or comes back from it nests at most
// this many levels of arrays and objects: far beyond real data, and shallow
// enough that the host's own JSON code, which recurses per level on threads
// of any stack, never nears a stack's end.
inline constexpr std::size_t kMaxHostJsonDepth = 1000;

// Timers one context may have pending (started, neither fired nor cleared):
// far more than any app keeps. The queue lives outside the engine's heap, so
// its memory limit never sees it; a loop starting timers without end gets a
// RangeError here instead of growing the host by gigabytes.
inline constexpr std::size_t kMaxPendingTimers = 100'000;

// The web's customary 5 MiB of `localStorage` per mini-app (UTF-8 bytes of
// keys and values): enough for settings and small caches, small enough that
// a runaway script cannot fill the disk through it.
inline constexpr std::size_t kLocalStorageQuota = 5 * 1024 * 1024;

// Linux keeps at most 15 characters of a thread name.
inline constexpr std::size_t kThreadNameLimit = 15;

// fetch follows at most 20 redirects, as the web's fetch does: enough for any
// real chain of moves, and a loop ends in a clear error.
inline constexpr int kHttpMaxRedirects = 20;

// The bytes of a response's head (status line and header fields together):
// 256 KiB, what browsers accept, so that a server cannot make the runtime
// buffer headers without end.
inline constexpr std::size_t kHttpMaxHeaderBytes = 256 * 1024;

// Seconds to open a connection (name resolution, TCP and TLS): a dead host
// fails a request instead of holding it for the system's minutes.
inline constexpr long kHttpConnectTimeoutSeconds = 30;

// The default time-out of a transfer: one that moves no byte for 60 seconds
// while it waits for the network (not while paused for a script that is not
// reading) fails. A limit on the whole request would end long downloads and
// streams; scripts set their own with AbortSignal.timeout.
inline constexpr long kHttpStallTimeoutSeconds = 60;

// Received response bytes held for a script that has not read them yet:
// beyond 1 MiB the transfer pauses until the script reads, so an unread or
// slowly read body keeps memory flat.
inline constexpr std::size_t kHttpBodyBufferBytes = 1024 * 1024;

// Bytes curl reads from a connection at a time: 256 KiB (its default is
// 16 KiB) hands a fast download to the script in fewer, larger chunks; a
// slow one still arrives as soon as any bytes do.
inline constexpr long kHttpReadBufferBytes = 256 * 1024;

// What one DecompressionStream may produce in all: far more than the data a
// mini-app unpacks in memory, yet a compression bomb (a few MB that expand to
// many GB) stops here instead of exhausting the worker's memory.
inline constexpr std::size_t kDecompressedOutputLimit = 256 * 1024 * 1024;

// Bytes Blob.stream() hands out per read: 64 KiB keeps a large blob's stream
// to one small copy beyond what the reader took, in few enough reads.
inline constexpr std::size_t kBlobStreamChunkBytes = 64 * 1024;

// A cron job waits on the loop's monotonic clock but runs by the wall clock,
// which can be set or jump (suspend, time sync): it reads the wall clock again
// at least this often, so a jump makes it at most this late.
inline constexpr std::size_t kCronClockCheckMs = 60 * 1000;

}  // namespace vesk
