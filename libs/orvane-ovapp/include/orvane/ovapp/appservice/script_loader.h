#pragma once
// Loading a logic script file (".js" source or ".vesk" bytecode) into a
// script source record, reading it on the blocking pool.
//
// Threads: awaited on a logic worker; the read runs on the blocking pool.
#include <filesystem>

#include <asio/awaitable.hpp>

#include <vesk/script_source.h>

namespace orvane::ovapp::appservice {

// Reads the file at `path` (at most base::kMaxLogicEntryBytes) and makes its
// record with vesk::script_source_from_bytes; `trust` says whether the file
// lies in a verified plug-in install (only then is its bytecode accepted).
// Host errors: E_IO with the read error's text, E_IO "background task failed"
// when the read never ran, and those of script_source_from_bytes.
asio::awaitable<vesk::Result<vesk::ScriptSource>> load_script_source(
    std::filesystem::path path, vesk::BytecodeTrust trust = vesk::BytecodeTrust::Unverified);

}  // namespace orvane::ovapp::appservice
