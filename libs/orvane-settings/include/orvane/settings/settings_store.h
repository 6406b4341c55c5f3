#pragma once
// SettingsStore: the settings library's state for the process: the settings
// cache in front of each data directory's file and the settings write lock.
//
// The host builds one before anything that reads or writes the settings. The
// first one built registers itself; the library's free functions forward to it.
// There is no fallback: a free function called while none is built ends the
// process, naming the state and the call's stack (a fault of the caller:
// command-line runs and other libraries' tests build one too). One built while
// another is registered serves until it goes, then the one below serves again;
// tests build their own.
//
// Threads: any thread. The destructor waits for forwarded calls in flight; the
// write lock taken from it must be released before it goes.
#include "orvane/base/owned_state.h"

namespace orvane::settings {

namespace detail {
struct SettingsState;
}  // namespace detail

class SettingsStore {
public:
    SettingsStore();
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

private:
    base::OwnedState<detail::SettingsState> state_;
};

}  // namespace orvane::settings
