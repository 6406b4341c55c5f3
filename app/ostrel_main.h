#pragma once
// The whole of `ostrel` behind its entry point, so that a test build can put a
// neighbour of its own in place before the host starts.

// Runs the command line or the desktop host; the process's exit code.
int ostrel_main();
