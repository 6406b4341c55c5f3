#pragma once
// Programs on a test's X server, ended with the test: any desktop program
// (DisplayProgram), and the two the tests use, a compositing manager (the
// Debian package xcompmgr), up once it owns the screen's compositing selection
// (XClient::selection_owned("_NET_WM_CM_S0")), and the openbox window
// manager, up once the root has _NET_SUPPORTING_WM_CHECK.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace ostrel::winsys::testing {

class DisplayProgram {
public:
    DisplayProgram(const std::string& display, std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::setenv("DISPLAY", display.c_str(), 1);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~DisplayProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    DisplayProgram(const DisplayProgram&) = delete;
    DisplayProgram& operator=(const DisplayProgram&) = delete;

private:
    pid_t pid_ = -1;
};

class CompositingManager : public DisplayProgram {
public:
    explicit CompositingManager(const std::string& display) : DisplayProgram(display, {"xcompmgr"}) {}
};

class Openbox : public DisplayProgram {
public:
    explicit Openbox(const std::string& display) : DisplayProgram(display, {"openbox", "--sm-disable"}) {}
};

}  // namespace ostrel::winsys::testing
