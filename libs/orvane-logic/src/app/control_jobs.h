#pragma once
// The Control app's blocking members: ov.host.cache (size, clear) and
// ov.host.autostart (isEnabled, setEnabled). Their file work runs on the
// blocking pool; the script call only waits for it.
//
// Threads: register before logic contexts start; the members run on the
// worker of the calling context.
namespace orvane::logic {

void register_control_job_operations();

}  // namespace orvane::logic
