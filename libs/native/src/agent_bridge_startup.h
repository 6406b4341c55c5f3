#pragma once
// The product's part of the agent bridge: the agent-granted list, the tool
// and teardown services, the background scan for agent programs at start-up
// and the end of every session at exit.
namespace ostrel::native {

// Sets the agent-granted app list once to {"mervok"}, the upload policy, the
// tools' router, app directory and callers' surface status, and the deferred
// queue that owner teardown goes through. Run first in the product's start-up work.
void install_agent_bridge();

// Installs the product's browser upload policy (files of the home folder
// only); when one is installed already, keeps it and warns "an upload policy
// was already installed; Ostrel's was not".
void install_product_upload_policy();

// Hands the start-up program scan to the host's deferred start jobs once per
// process (it runs on the host's async runtime); nothing waits for it.
void start_agent_program_scan();

// At host exit: kills every agent session's process group.
void end_agent_sessions();

}  // namespace ostrel::native
