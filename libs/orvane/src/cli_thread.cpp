#include "orvane/host/cli_thread.h"

#include <pthread.h>

#include <cstdio>
#include <system_error>

namespace orvane::host {
namespace {

struct ThreadState {
    std::function<std::optional<std::int32_t>()> body;
    std::optional<std::int32_t> result;
    std::exception_ptr failure;
};

void* thread_main(void* arg) {
    auto* state = static_cast<ThreadState*>(arg);
    pthread_setname_np(pthread_self(), kCliThreadName);
    try {
        state->result = state->body();
    } catch (...) {
        state->failure = std::current_exception();
        print_panic(kCliThreadName, state->failure);
    }
    return nullptr;
}

}  // namespace

void print_panic(const char* thread, const std::exception_ptr& failure) noexcept {
    const char* message = "unknown failure";
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "thread '%s' panicked: %s\n", thread, message);
    std::fflush(stderr);
}

std::optional<std::int32_t> run_on_cli_thread(std::function<std::optional<std::int32_t>()> body) {
    ThreadState state{std::move(body), std::nullopt, nullptr};

    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) {
        throw std::system_error(rc, std::system_category(), "spawn the command-line thread");
    }
    int rc = pthread_attr_setstacksize(&attr, kCliThreadStackSize);
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, &thread_main, &state);
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::system_error(rc, std::system_category(), "spawn the command-line thread");

    pthread_join(thread, nullptr);

    if (state.failure) throw CliThreadPanicked(state.failure);
    return state.result;
}

}  // namespace orvane::host
