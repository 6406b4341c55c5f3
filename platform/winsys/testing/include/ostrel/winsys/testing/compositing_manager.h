#pragma once
// A compositing manager (the Debian package xcompmgr) on a test's X server,
// ended with the test. It is up once it owns the screen's compositing
// selection (XClient::selection_owned("_NET_WM_CM_S0")).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace ostrel::winsys::testing {

class CompositingManager {
public:
    explicit CompositingManager(const std::string& display) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::setenv("DISPLAY", display.c_str(), 1);
            ::execlp("xcompmgr", "xcompmgr", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~CompositingManager() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    CompositingManager(const CompositingManager&) = delete;
    CompositingManager& operator=(const CompositingManager&) = delete;

private:
    pid_t pid_ = -1;
};

}  // namespace ostrel::winsys::testing
