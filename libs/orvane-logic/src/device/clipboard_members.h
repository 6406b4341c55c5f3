#pragma once
// ov.clipboard: writeText, readText, write, read, clear and types. Each
// checks its arguments on the worker, runs the clipboard service on the
// blocking pool and settles its promise on the worker. Images leave the
// clipboard as PNG files in the session's temporary "clipboard" folder, each
// created exclusively ("ov_<ms>.png", then "ov_<ms>-1.png", ...), so two
// reads never share a file.
//
// Threads: the worker of the calling context; the service on the pool.
#include <cstddef>

namespace orvane::logic::device {

// The most UTF-8 bytes a written text may have (inclusive).
inline constexpr std::size_t kClipboardTextLimit = 1048576;

// Registers the six members; once.
void register_clipboard_operations();

}  // namespace orvane::logic::device
