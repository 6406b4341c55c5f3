#pragma once
// ov.fs.file and the operations behind the methods of OvFile.
//
// Every method checks its receiver at once, then settles its promise from a
// task of the logic worker: the owner check (1005 "OvFile owner OvApp has
// been released" / "OvFile owner OvApp changed"), the path rules of
// script_paths.h, then the body. Reads refuse directories, links and
// anything else that is not a regular file (1002 "<op> path must reference
// a file"), and files over 16 MiB (1002 "<op> file exceeds the 16 MiB
// limit"); text() and json() refuse bytes that are not UTF-8 (1002 "<op>
// invalid utf8 data: <error>"); json() rejects with the parser's SyntaxError.
//
// Threads: the worker thread of the calling context.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vesk/context.h>
#include <vesk/value.h>

#include "orvane/logic/api_error.h"
#include "orvane/logic/script_classes.h"

namespace orvane::logic::fs {

inline constexpr std::uint64_t kOvFileReadLimit = 16 * 1024 * 1024;

// The first bad sequence of a UTF-8 text: where it starts and how many bytes
// are invalid; no length when the text ends inside a sequence.
struct Utf8Error {
    std::size_t index = 0;
    std::optional<std::size_t> length;
    friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};
std::optional<Utf8Error> first_utf8_error(std::string_view text);
// "invalid utf-8 sequence of <n> bytes from index <i>" or "incomplete utf-8
// byte sequence from index <i>".
std::string describe(const Utf8Error& error);

std::expected<std::shared_ptr<ovapp::OvApp>, ApiError> check_ovfile_owner(const JSOvFile& record);
std::expected<void, ApiError> check_read_limit(std::uint64_t size, std::string_view op);
std::expected<std::vector<std::uint8_t>, ApiError> read_ovfile_bytes(const ovapp::OvApp& app, const JSOvFile& record,
                                                                     std::string_view op);

// ov.fs.file(path): checks the path once ("fs.file") and makes the handle.
vesk::Result<vesk::Value> ov_fs_file(const vesk::CallInfo& call);

// Registers "fs.file", "OvFile.path" and the seven methods; once.
void register_ovfile_operations();

}  // namespace orvane::logic::fs
