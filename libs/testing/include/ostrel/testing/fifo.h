#pragma once
// A FIFO with no writer, for tests of readers that must not wait on one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "ostrel/testing/eventually.h"

namespace ostrel::testing {

// Makes a FIFO at `fifo` and runs `call` on a thread of its own. True when the
// call came back by itself within `patience`. A call that blocks on the FIFO
// is then released by opening the FIFO's writing end (it reads an end of file),
// so the test fails instead of hanging.
template <class Call>
bool returns_without_a_writer(const std::filesystem::path& fifo, Call call,
                              std::chrono::seconds patience = kWaitLimit) {
    if (::mkfifo(fifo.c_str(), 0600) != 0) return false;
    std::packaged_task<void()> task(std::move(call));
    auto done = task.get_future();
    std::jthread runner(std::move(task));
    if (done.wait_for(patience) == std::future_status::ready) return true;
    do {
        if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
    } while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready);
    return false;
}

}  // namespace ostrel::testing
