#include "ostrel/pal/child_watcher.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::pal {
namespace {

// Locked while a child is handed over, so that the registered watcher cannot go in between.
constinit std::mutex g_registered_mutex;
constinit ChildWatcher* g_registered = nullptr;

void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

// The watched children, each with a descriptor that turns readable when it
// ends (pidfd); a child without one (a kernel before 5.3) is waited for in turn.
struct ChildWatcher::State {
    struct Child {
        pid_t pid;
        int fd;  // -1: no pidfd
    };

    int wake_fd = -1;
    std::mutex mutex;
    std::vector<Child> children;
    bool stopped = false;
    std::thread thread;

    void wake() {
        const std::uint64_t one = 1;
        (void)!::write(wake_fd, &one, sizeof one);
    }

    void forget(const Child& gone) {
        std::lock_guard lock(mutex);
        std::erase_if(children, [&](const Child& c) { return c.pid == gone.pid && c.fd == gone.fd; });
    }

    void run() {
        pthread_setname_np(pthread_self(), "child-watcher");
        std::vector<pollfd> waiting;
        for (;;) {
            std::vector<Child> watched;
            {
                std::lock_guard lock(mutex);
                if (stopped) return;
                watched = children;
            }
            waiting.assign(1, pollfd{wake_fd, POLLIN, 0});
            for (const auto& child : watched) {
                if (child.fd >= 0) waiting.push_back(pollfd{child.fd, POLLIN, 0});
            }
            // Children without a pidfd are reaped one by one, blocking.
            for (const auto& child : watched) {
                if (child.fd < 0) {
                    reap(child.pid);
                    forget(child);
                }
            }
            if (::poll(waiting.data(), waiting.size(), -1) < 0 && errno != EINTR) return;
            if (waiting[0].revents & POLLIN) {
                std::uint64_t count = 0;
                (void)!::read(wake_fd, &count, sizeof count);
            }
            for (std::size_t i = 1; i < waiting.size(); ++i) {
                if (!(waiting[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                for (const auto& child : watched) {
                    if (child.fd != waiting[i].fd) continue;
                    reap(child.pid);
                    ::close(child.fd);
                    forget(child);
                }
            }
        }
    }
};

ChildWatcher::ChildWatcher() : state_(std::make_unique<State>()) {
    state_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    state_->thread = std::thread([state = state_.get()] { state->run(); });
    std::lock_guard lock(g_registered_mutex);
    if (!g_registered) g_registered = this;
}

ChildWatcher::~ChildWatcher() {
    {
        std::lock_guard lock(g_registered_mutex);
        if (g_registered == this) g_registered = nullptr;
    }
    stop();
    for (const auto& child : state_->children)
        if (child.fd >= 0) ::close(child.fd);
    if (state_->wake_fd >= 0) ::close(state_->wake_fd);
}

void ChildWatcher::reap_when_done(pid_t pid) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    {
        std::lock_guard lock(state_->mutex);
        // After the stop a child is left to the process's end, which hands it to init.
        if (state_->stopped) {
            if (fd >= 0) ::close(fd);
            return;
        }
        state_->children.push_back({pid, fd});
    }
    state_->wake();
}

void ChildWatcher::stop() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) return;
        state_->stopped = true;
    }
    state_->wake();
    if (state_->thread.joinable()) state_->thread.join();
}

void reap_child_when_done(pid_t pid) {
    std::lock_guard lock(g_registered_mutex);
    if (g_registered) {
        g_registered->reap_when_done(pid);
        return;
    }
    // Reaped now if it has already ended; else it is left to the process's end.
    int status = 0;
    (void)::waitpid(pid, &status, WNOHANG);
}

}  // namespace ostrel::pal
