#pragma once
// Where the running host's control channel is found, and the client's round
// trip over it.
//
// Both ends derive the same names from the data directory:
//   control directory  <data dir>/orvane/control
//   endpoint file      <control dir>/endpoint, holding the pipe name (UTF-8, no line end)
//   pipe name          "\\.\pipe\orvane-control-<16 hex>-<instance>", the hash being
//                      FNV-1a 64 of the control directory's text (backslashes as "/",
//                      letter case kept, non-UTF-8 parts as U+FFFD)
// A pipe name stands for a socket in the per-user socket folder
// (ostrel/pal/local_socket.h).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/control/failure_kinds.h"
#include "orvane/control/messages.h"

namespace orvane::control {

// Pure computations; they touch no file.
std::filesystem::path control_dir(const std::filesystem::path& data_dir);
std::filesystem::path endpoint_file_path(const std::filesystem::path& control_dir);
std::string control_pipe_name(const std::filesystem::path& control_dir, std::uint64_t instance);

// The pipe name to use: the endpoint file's text trimmed of white space when
// it reads as UTF-8 and is not blank, else control_pipe_name(control_dir, 0).
// Only a regular file of at most 4 KiB counts: the file is opened without
// following a link and without blocking (a FIFO there would hang the command),
// and anything else falls back to the default name.
std::string find_control_pipe_name(const std::filesystem::path& control_dir);

// Replaces the endpoint file atomically: creates the control directory, writes
// the name to a fresh "tmp-<pid>-<n>" beside it (O_EXCL; n from a process-wide
// counter, 32 attempts), flushes it, renames it over `endpoint` and flushes the
// folder. Errors: NoTemporaryName, "cannot reserve a temporary endpoint file
// for {path}", when all 32 names exist; otherwise System with the system's
// error text. The temporary file is removed on failure. Blocks on the disk.
struct EndpointFileError {
    enum class Kind : std::uint8_t { NoTemporaryName, System };
    Kind kind = Kind::System;
    std::string text;
    friend bool operator==(const EndpointFileError&, const EndpointFileError&) = default;
};
inline const std::string& to_string(const EndpointFileError& error) { return error.text; }

std::expected<void, EndpointFileError> write_endpoint_file(const std::filesystem::path& control_dir,
                                                           std::string_view pipe_name);

// What every command uses to reach the running host: the pipe name, and the
// words that say where this command looked for it (which state it used), for
// the message when nothing answers. Each round trip opens its own connection.
class ControlClient {
public:
    explicit ControlClient(std::string pipe_name, std::string looked_in = {})
        : pipe_name_(std::move(pipe_name)), looked_in_(std::move(looked_in)) {}
    const std::string& pipe_name() const { return pipe_name_; }

    // Sends {"type":"request","id":"1","method":method,"params":params or null}
    // and reads one line back. Gives the response's result (none when absent or
    // null). Errors, in the order they can arise:
    //  - "failed to reach the control socket at {socket file} ({system error})"
    //    followed by "; " and the looked-in words when there are some (host not
    //    running, an unsafe socket folder, a peer of another user); the pipe
    //    name stands for the socket file when it maps to no safe file name. The
    //    system error is the cause as well;
    //  - the JSON writer's message; a system error text for a failed send/read;
    //  - "the app closed the connection without answering" (no byte came);
    //  - "stream did not contain valid UTF-8";
    //  - "{method} returned invalid JSON", the reader's error as cause;
    //  - "{method} returned a request instead of a response";
    //  - "{method} failed ({code}): {message}" for an error answer.
    // The response's id is not compared. No time-out: blocks until a line
    // arrives or the host closes the connection.
    std::expected<std::optional<JsonValue>, CommandError> round_trip(std::string_view method,
                                                                     std::optional<JsonValue> params) const;

private:
    std::string pipe_name_;
    std::string looked_in_;
};

// The looked-in words of a command run on `data_dir`: the state root it used
// and how to reach a host started on another one.
std::string control_looked_in(const std::filesystem::path& data_dir, const std::optional<std::string>& state_root);

}  // namespace orvane::control
