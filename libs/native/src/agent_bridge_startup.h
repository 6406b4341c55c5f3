#pragma once
// The product's part of the agent bridge: the agent-granted list and the
// `ov.ostrel` installer that adds `ov.ostrel.agent` to every new logic
// context, and the background scan for agent programs at start-up.
namespace ostrel::native {

// Sets the agent-granted app list once to {"mervok"} and registers the
// `ov.ostrel` script installer (an `ostrel` object on `ov`, reused when
// present, then the agent API for a granted mini-app). Run first in the
// product's start-up work.
void install_agent_bridge();

// Starts the start-up program scan once per process, as a background task
// on the host's async runtime; nothing waits for it.
void start_agent_program_scan();

}  // namespace ostrel::native
