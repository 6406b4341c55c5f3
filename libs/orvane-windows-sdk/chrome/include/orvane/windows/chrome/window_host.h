#pragma once
// The window host as objects: one HostWindow per window, holding that window's
// state, and the WindowHost that holds the HostWindows by handle and the
// records of the window host as a whole (own). The window host's WindowsApp
// owns the running host's WindowHost and installs it; tests make one of their
// own per test and install it, so no state of an earlier test is left to reset.
//
// Each layer keeps its own record type in a window (the chrome's pointer record,
// the placements sent to the window's web views, …): the record is made on first
// use and goes with the window, and is only reached under the window's lock.
//
// It sits in the chrome library so that the chrome's own per-window state
// (sidebar peeks, anchors, rename editors) is kept in the same objects.
//
// Threads: any. Lock order: the WindowHost's lock before a window's, and neither
// is held across a call out of the record's own function.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>
#include <vector>

#include <ostrel/winsys/types.h>

namespace orvane::windows {

class HostWindow {
public:
    explicit HostWindow(ostrel::winsys::Hwnd handle) : handle_(handle) {}
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    ostrel::winsys::Hwnd handle() const { return handle_; }

    // Runs `f` on the window's `Record`, made first when it has none.
    template <class Record, class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        auto& slot = records_[std::type_index(typeid(Record))];
        if (!slot) slot = std::make_shared<Record>();
        return std::forward<F>(f)(*static_cast<Record*>(slot.get()));
    }
    // Makes the window's `Record`; false when it had one already.
    template <class Record>
    bool make() {
        std::lock_guard lock(mutex_);
        auto& slot = records_[std::type_index(typeid(Record))];
        if (slot) return false;
        slot = std::make_shared<Record>();
        return true;
    }
    // Whether the window has a `Record`.
    template <class Record>
    bool has() const {
        std::lock_guard lock(mutex_);
        return records_.contains(std::type_index(typeid(Record)));
    }
    // Runs `f` on the window's `Record` when it has one; false when not.
    template <class Record, class F>
    bool with_existing(F&& f) {
        std::lock_guard lock(mutex_);
        const auto it = records_.find(std::type_index(typeid(Record)));
        if (it == records_.end()) return false;
        std::forward<F>(f)(*static_cast<Record*>(it->second.get()));
        return true;
    }
    // A copy of the window's `Record`; none when it has none.
    template <class Record>
    std::optional<Record> copy() const {
        std::lock_guard lock(mutex_);
        const auto it = records_.find(std::type_index(typeid(Record)));
        if (it == records_.end()) return std::nullopt;
        return *static_cast<const Record*>(it->second.get());
    }
    // Takes the window's `Record` out; null when it had none. True in `empty`
    // when the window holds no record after it.
    template <class Record>
    std::shared_ptr<Record> take(bool* empty = nullptr) {
        std::lock_guard lock(mutex_);
        std::shared_ptr<Record> taken;
        if (auto node = records_.extract(std::type_index(typeid(Record))))
            taken = std::static_pointer_cast<Record>(std::move(node.mapped()));
        if (empty) *empty = records_.empty();
        return taken;
    }

    bool empty() const {
        std::lock_guard lock(mutex_);
        return records_.empty();
    }

private:
    const ostrel::winsys::Hwnd handle_;
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> records_;
};

class WindowHost {
public:
    WindowHost() = default;
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    // A host window was made: its object is kept until forget, however many
    // records come and go in it.
    std::shared_ptr<HostWindow> open(ostrel::winsys::Hwnd handle);
    // The window's object, made on first use. The object of a window that was
    // not opened goes once it holds no record.
    std::shared_ptr<HostWindow> window(ostrel::winsys::Hwnd handle);
    // The window's object when it has one.
    std::shared_ptr<HostWindow> find(ostrel::winsys::Hwnd handle) const;
    // The window is gone: its object and every record in it go.
    void forget(ostrel::winsys::Hwnd handle);
    // Takes the window's `Record` out, and the object of a window that was not
    // opened with it once it holds nothing else. Null when there was none.
    template <class Record>
    std::shared_ptr<Record> take(ostrel::winsys::Hwnd handle) {
        const auto w = find(handle);
        if (!w) return nullptr;
        bool empty = false;
        auto taken = w->take<Record>(&empty);
        if (empty) forget_if_empty(handle);
        return taken;
    }
    // A copy of the window's `Record`; none when it has none.
    template <class Record>
    std::optional<Record> copy(ostrel::winsys::Hwnd handle) const {
        const auto w = find(handle);
        return w ? w->copy<Record>() : std::nullopt;
    }
    // Sets the window's `Record` to `record`.
    template <class Record>
    void put(ostrel::winsys::Hwnd handle, Record record) {
        window(handle)->with<Record>([&](Record& r) { r = std::move(record); });
    }
    // Every window that has an object, in handle order.
    std::vector<std::shared_ptr<HostWindow>> windows() const;
    std::size_t size() const;

    // The host's own `Record`, state of its windows as a whole (which one is
    // the primary window, …): made on first use, kept while the host lives.
    // Its own lock, taken by nothing else: a record may be asked for under
    // a window's lock.
    template <class Record>
    std::shared_ptr<Record> own() {
        std::lock_guard lock(own_mutex_);
        auto& slot = own_[std::type_index(typeid(Record))];
        if (!slot) slot = std::make_shared<Record>();
        return std::static_pointer_cast<Record>(slot);
    }

private:
    void forget_if_empty(ostrel::winsys::Hwnd handle);

    struct Entry {
        std::shared_ptr<HostWindow> window;
        bool opened = false;
    };
    mutable std::mutex mutex_;
    std::map<ostrel::winsys::Hwnd, Entry> windows_;
    std::mutex own_mutex_;
    std::map<std::type_index, std::shared_ptr<void>> own_;
};

// The running host's WindowHost: the installed one. With none installed (a
// command-line run, a window's thread after the host's end) a new empty one
// that nothing else holds: it finds no window, and what is put in it goes
// with the caller's reference.
std::shared_ptr<WindowHost> window_host();
// Installs `host` as the running one (null: none) and returns the one
// installed before.
std::shared_ptr<WindowHost> install_window_host(std::shared_ptr<WindowHost> host);

// A WindowHost installed while this lives; the one installed before comes
// back when it goes. The owner of runs that build no window host's start (a
// test binary); the host's WindowsApp installs its own.
class InstalledWindowHost {
public:
    InstalledWindowHost();
    ~InstalledWindowHost();
    InstalledWindowHost(const InstalledWindowHost&) = delete;
    InstalledWindowHost& operator=(const InstalledWindowHost&) = delete;

    WindowHost& host() const { return *host_; }

private:
    std::shared_ptr<WindowHost> host_;
    std::shared_ptr<WindowHost> previous_;
};

}  // namespace orvane::windows
