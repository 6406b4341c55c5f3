#pragma once
// An X server of our own for tests and benchmarks: Xvfb picks a free display
// number and tells us (-displayfd), and stays up between clients (-noreset).
// Given a display to nest in, the server is Xephyr shown there instead: it can
// turn its screen (RandR rotation), which Xvfb cannot.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::winsys::testing {

class Xvfb {
public:
    explicit Xvfb(const std::string& screen = "1280x800x24", const std::string& nested_in = {}) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        // Made before the fork: the child only calls what is safe there.
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).substr(0, 8) != "DISPLAY=") env_text.emplace_back(*e);
        env_text.push_back("DISPLAY=" + nested_in);
        std::vector<char*> env;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            // The server ends with us, however we end, and keeps off our output.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
            ::dup2(fds[1], 3);  // without O_CLOEXEC
            if (!nested_in.empty()) {
                const char* argv[] = {"Xephyr", "-displayfd", "3", "-screen", screen.c_str(),
                                      "-nolisten", "tcp", "-noreset", nullptr};
                ::execvpe("Xephyr", const_cast<char**>(argv), env.data());
                ::_exit(127);
            }
            const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(),
                                  "-nolisten", "tcp", "-noreset", nullptr};
            ::execvp("Xvfb", const_cast<char**>(argv));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (pid_ > 0 && ::poll(&p, 1, 30000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ <= 0) return;
        // A server that took the signal in the middle of its work now and
        // then went back to waiting for clients, for good: it is asked again,
        // and killed once it has been asked for five seconds.
        for (int asked = 0; asked < 50; ++asked) {
            ::kill(pid_, SIGTERM);
            for (int look = 0; look < 10; ++look) {
                // Ended, or no child of ours any more (reaped elsewhere): its
                // number may be another process's by now.
                const pid_t r = ::waitpid(pid_, nullptr, WNOHANG);
                if (r == pid_ || (r < 0 && errno != EINTR)) return;
                ::usleep(10'000);
            }
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N", or empty when the server could not be started.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace ostrel::winsys::testing
