#pragma once
// Script source records: a logic script as JavaScript source (".js") or as
// precompiled bytecode (".vesk"), checked and ready to run in a context.
//
// A ".vesk" file is "VESK", the engine name (kEngineName), a zero byte, then
// the engine's bytecode. The engine trusts bytecode completely, so a record
// holds bytecode only when its file came from a verified install (see
// BytecodeTrust).
//
// Threads: making a record touches no runtime (any thread); evaluating runs
// on the context's runtime thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "vesk/context.h"
#include "vesk/value.h"

namespace vesk {

// Whether the file of a record comes from an install whose signed manifest
// and digest were verified: only then may its bytecode run.
enum class BytecodeTrust : std::uint8_t { Unverified, Verified };

struct ScriptSource {
    // Source text, or bytecode without the file's header.
    std::variant<std::string, VerifiedBytecode> body;
    // The file's path as text: the script's name in stack traces.
    std::string name;

    bool is_bytecode() const noexcept { return std::holds_alternative<VerifiedBytecode>(body); }
};

inline constexpr std::string_view kVeskMagic = "VESK";

// Makes the record of a file from its path and its bytes. Host errors:
//   E_INVALID_DATA "Invalid .vesk file format": a ".vesk" file shorter than
//     6 bytes or without the magic;
//   E_NOT_SUPPORTED "Bytecode was compiled for a different engine. Expected:
//     VESK<engine>, Found: <the file's header>": a header naming another
//     engine, or without the zero byte after it;
//   E_NOT_SUPPORTED "Bytecode is run only from verified plug-in installs:
//     <path>": a well-formed ".vesk" file with `trust` Unverified;
//   E_NOT_SUPPORTED "Unsupported file type. Supported extensions: .js,.vesk.
//     Found: <path>": any extension but exactly "js" or "vesk".
Result<ScriptSource> script_source_from_bytes(const std::filesystem::path& path, std::vector<std::uint8_t> bytes,
                                              BytecodeTrust trust);

// Runs the record as global code (source text in strict mode) and drops the
// completion value; the thrown value becomes the error.
Result<void> evaluate_script_source(const Context& context, const ScriptSource& source);

}  // namespace vesk
