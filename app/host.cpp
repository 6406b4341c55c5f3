#include "host.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <spdlog/spdlog.h>

#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/windows/message_loop.h"
#include "ostrel/native/product_init.h"
#include "ostrel_launcher.h"

namespace ostrel {

void end_process_now(int code) {
    if (auto logger = spdlog::default_logger()) logger->flush();
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

// A stop that outlasted its grace leaves a thread running that reads what the
// destructors still to come would free (stores, pools, the runtime). Going on
// would crash in it, so the process ends here, with the loop's exit code.
void Host::Teardown::settle() {
    if (stuck_.empty()) return;
    spdlog::warn("a background task outlasted the host ({}); ending without cleanup", stuck_);
    end_process_now(code_);
}

void Host::stop_shared_runtime(Teardown& teardown) {
    teardown.note(orvane::ovapp::stop_shared_runtime(kStopGrace), "the shared runtime");
    teardown.settle();
}

// The control server has ended even when a stop before it is stuck, so the
// process may end now without leaving its endpoint file.
void Host::settle_after_control_server(Teardown& teardown) { teardown.settle(); }

void Host::start_product() { native::product_init(); }

// Runs even when the window host's stop is stuck: it ends the agents' process
// groups, which would outlive the process.
void Host::stop_product(Teardown& teardown) {
    teardown.note(native::product_shutdown(kStopGrace), "the product's agents and cloud work");
}

// What a start made (host windows, web views) must not still be painted while
// the stops after it run.
void Host::stop_windows_app(Teardown& teardown) {
    teardown.note(orvane::windows::stop_windows_app(kStopGrace), "the window host");
}

Host::Host() = default;
Host::~Host() = default;

std::expected<void, orvane::host::AppStartError> Host::start(const orvane::windows::WindowsAppOptions& options) {
    auto started = windows_app_.start(options);
    // Its loop now quits on them; one held during the start arrives here.
    if (started) hold_quit_signals(false);
    return started;
}

int Host::run() {
    const int code = orvane::windows::run_message_loop();
    teardown_.set_code(code);
    return code;
}

}  // namespace ostrel
