#include "ostrel/pal/child_watcher.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::pal {
namespace {

// The watched children, each with a descriptor that turns readable when it
// ends (pidfd); a child without one (a kernel before 5.3) is waited for in turn.
class ChildWatcher {
public:
    ChildWatcher() {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }

    void add(pid_t pid) {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        {
            std::lock_guard lock(mutex_);
            // After the stop a child is left to the process's end, which hands it to init.
            if (stopped_) {
                if (fd >= 0) ::close(fd);
                return;
            }
            children_.push_back({pid, fd});
        }
        wake();
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
            stopped_ = true;
        }
        wake();
        thread_.join();
    }

private:
    struct Child {
        pid_t pid;
        int fd;  // -1: no pidfd
    };

    void wake() {
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

    void run() {
        pthread_setname_np(pthread_self(), "child-watcher");
        std::vector<pollfd> waiting;
        for (;;) {
            std::vector<Child> children;
            {
                std::lock_guard lock(mutex_);
                if (stopped_) return;
                children = children_;
            }
            waiting.assign(1, pollfd{wake_, POLLIN, 0});
            for (const auto& child : children) {
                if (child.fd >= 0) waiting.push_back(pollfd{child.fd, POLLIN, 0});
            }
            // Children without a pidfd are reaped one by one, blocking.
            for (const auto& child : children) {
                if (child.fd < 0) {
                    reap(child.pid);
                    forget(child);
                }
            }
            if (::poll(waiting.data(), waiting.size(), -1) < 0 && errno != EINTR) return;
            if (waiting[0].revents & POLLIN) {
                std::uint64_t count = 0;
                (void)!::read(wake_, &count, sizeof count);
            }
            for (std::size_t i = 1; i < waiting.size(); ++i) {
                if (!(waiting[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                for (const auto& child : children) {
                    if (child.fd != waiting[i].fd) continue;
                    reap(child.pid);
                    ::close(child.fd);
                    forget(child);
                }
            }
        }
    }

    static void reap(pid_t pid) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }

    void forget(const Child& gone) {
        std::lock_guard lock(mutex_);
        std::erase_if(children_, [&](const Child& c) { return c.pid == gone.pid && c.fd == gone.fd; });
    }

    int wake_ = -1;
    std::mutex mutex_;
    std::vector<Child> children_;
    bool stopped_ = false;
    std::thread thread_;
};

std::atomic<bool> g_started{false};

ChildWatcher& watcher() {
    // Leaked: a child may still be handed over after the host's stop joined its thread.
    static ChildWatcher* instance = [] {
        g_started = true;
        return new ChildWatcher();
    }();
    return *instance;
}

}  // namespace

void reap_child_when_done(pid_t pid) { watcher().add(pid); }

void stop_child_watcher() {
    if (g_started) watcher().stop();
}

}  // namespace ostrel::pal
