#pragma once
// PlatformServices: the platform library's state for the process: the hook
// slots the window host and the bootstrap fill (tray, Pins and sidebar
// actions, exit, video, media preview, pull-down refresh, translation), the
// desktop banner queue and its action grants, the notification connection
// with its activator and schedule, the badges, the clipboard store, the
// control session indicator, the open file dialogs, the network and Wi-Fi
// listeners and the host update's card and staged package.
//
// The host builds one before anything that installs into it or reads it. It
// registers itself, and every free function of the library that uses any of
// this state forwards to it. There is no fallback: such a call made while
// none is built prints "<state> was used with no owner object built" and the
// call's stack on standard error and aborts the process (a fault of the
// caller: command-line runs and other libraries' tests build one too). A
// function that uses none of it (the app paths, the image codecs, the desktop
// entry text) runs without one. A hook slot left empty with the owner built
// is another case: the call answers as the hook's header says. One built
// while another is registered serves until it goes, then the one below
// serves again; tests build their own.
//
// Threads: any thread. The destructor ends the notification threads' loops,
// then waits for forwarded calls in flight.
#include "orvane/base/owned_state.h"

namespace orvane::platform {

namespace detail {
struct PlatformState;
}  // namespace detail

class PlatformServices {
public:
    PlatformServices();
    ~PlatformServices();
    PlatformServices(const PlatformServices&) = delete;
    PlatformServices& operator=(const PlatformServices&) = delete;

private:
    base::OwnedState<detail::PlatformState> state_;
};

}  // namespace orvane::platform
