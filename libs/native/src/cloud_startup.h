#pragma once
// The product's part of the cloud client at start-up.
namespace ostrel::native {

// Once per process, inside the host's extension registration: installs the
// secure store; without an orvaneId in the host configuration it logs "cloud
// provider init skipped: host orvaneId is not configured" and stops, with a
// blank one "cloud provider init failed: orvaneId is not configured for
// fingerprint generation". Otherwise it installs the trimmed id for the
// device fingerprint, loads the log journal (logging how many records wait)
// and starts its export task, installs the cloud runtime holding the log sink,
// feeds the host's log records into that sink, registers the cloud update
// provider and the cloud registry provider, and registers the cloud members
// of every new logic context.
void start_cloud_client();

}  // namespace ostrel::native
