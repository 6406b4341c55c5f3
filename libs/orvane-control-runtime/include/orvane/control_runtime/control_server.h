#pragma once
// The host's end of the control channel, in its least form: the socket and
// endpoint file that command-line runs find, one thread per connection reading
// newline-delimited requests, and a gate that answers them.
//
// What the gate answers (until the full gate replaces it):
//  - a line that is not a readable message: id "", code "bad_request", the
//    reader's text (with " at line L column C");
//  - a response: id "", code "unsupported", "the control socket takes requests";
//  - a request: the method router's answer (router.h); no capability check.
//
// Safety: the socket lives in the private per-user socket folder, is 0600 and
// accepts peers of the same user only (ostrel/pal/local_socket.h).
//
// Threads: install_control_server and publish_command_locator may be called
// from any thread (one lock serialises them); the server runs an accept thread
// "orvane-control" and one detached "orvane-control-conn" thread per connection.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "orvane/control/messages.h"

namespace orvane::control_runtime {

// Answers one request line (without its line end). Never fails; any thread.
control::ControlResponse control_session_gate(std::string_view line);

// Sets the control directory once; a second call is ignored with a log line.
void set_control_dir(const std::filesystem::path& control_dir);

// enabled: makes sure a server listens and the endpoint file names it (a
// running one is kept). Switched off: stops the server (the generation grows,
// so the next one gets a new pipe name and connections of the old one are
// dropped at their next line) and removes the endpoint file.
// Errors: "control socket is not installed" before set_control_dir; the
// socket's ("{pipe name}: {system error}", e.g. when a live socket holds the
// name); the endpoint file's. A failed install leaves no server behind.
std::expected<void, std::string> install_control_server(bool enabled);

// The product's start-up work: the control directory of the app state
// directory's parent (<data dir>/orvane/control), then the server switched on.
// Errors: "app state directory has no parent", then install_control_server's.
std::expected<void, std::string> publish_command_locator(const std::filesystem::path& app_state_dir);

}  // namespace orvane::control_runtime
