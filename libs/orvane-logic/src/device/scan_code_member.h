#pragma once
// ov.scanCode(options): the user picks an image file and the first code of a
// requested kind in it is the answer, {status: "ok", scanResult, scanType};
// a dismissed dialog answers {status: "canceled"}. There is no camera here:
// `onlyFromCamera` is checked and changes nothing. The scan runs on the
// blocking pool and its answer crosses to the worker as a JSON payload.
//
// Threads: the worker of the calling context; the scan on the pool.

namespace orvane::logic::device {

// Registers "scanCode"; once.
void register_scan_code_operation();

}  // namespace orvane::logic::device
