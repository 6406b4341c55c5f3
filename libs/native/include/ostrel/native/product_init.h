#pragma once
#include <chrono>

// The product's hook into the host.
namespace ostrel::native {

// The product's one-time initialisation: registers the product's extension in
// the host's extension registry (orvane/host/extension_registry.h). Only the
// first call does anything; `main` calls it once, before anything else.
//
// The extension's command-line subcommands, registered when `main` asks for
// them: `apps` ("List apps available to the current identity"), `function`
// ("Call Quennet functions through this product's logged-in session") and
// `agent-mcp` ("Relay MCP for a Ostrel Agent session (started by the agent
// engine)"). `agent-mcp` relays an agent's MCP server to its session; this
// build has no cloud client, so the other two print "Error: (unavailable):
// ..." with the reason on standard error and end with exit code 8.
//
// Threads: any; concurrent callers wait for the first.
void product_init();

// The host's message loop has ended: ends what the product started that must
// not outlive the process (every agent session's process group) and the cloud
// client's work for scripts (sign-ins, identity checks, calls), waiting up to
// `grace` for that work to settle. False when some did not. Call before the
// shared runtime and the blocking pool stop: that work uses both.
bool product_shutdown(std::chrono::milliseconds grace);

}  // namespace ostrel::native
