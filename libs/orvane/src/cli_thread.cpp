#include "orvane/host/cli_thread.h"

#include <orvane/base/thread.h>

#include <system_error>

namespace orvane::host {

void print_panic(const char* thread, const std::exception_ptr& failure) noexcept {
    base::print_thread_panic(thread, failure);
}

std::optional<std::int32_t> run_on_cli_thread(std::function<std::optional<std::int32_t>()> body) {
    std::optional<std::int32_t> result;
    std::exception_ptr failure;
    auto thread = base::Thread::start({kCliThreadName, kCliThreadStackSize}, [&] {
        try {
            result = body();
        } catch (...) {
            failure = std::current_exception();
            print_panic(kCliThreadName, failure);
        }
    });
    if (!thread) {
        throw std::system_error(thread.error().code, std::system_category(), "spawn the command-line thread");
    }
    (void)thread->join();

    if (failure) throw CliThreadPanicked(failure);
    return result;
}

}  // namespace orvane::host
