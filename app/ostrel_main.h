#pragma once
// The whole of `ostrel` behind its entry point, so that a test build can put a
// neighbour of its own in place before the host starts.

// Runs the command line or the desktop host; the process's exit code.
int ostrel_main();
// The same, but the update helper's arguments run the update helper instead.
int ostrel_main(int argc, char** argv);
