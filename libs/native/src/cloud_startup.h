#pragma once
// The product's part of the cloud client at start-up.
namespace ostrel::native {

// Once per process, inside the host's extension registration: installs the
// secure store, and with an orvaneId in the host configuration installs it for
// the device fingerprint, loads the log journal (logging how many records
// wait), installs the cloud runtime and registers the cloud registry
// provider. Without one it logs "cloud provider init skipped: host orvaneId
// is not configured" and registers nothing.
void start_cloud_client();

}  // namespace ostrel::native
