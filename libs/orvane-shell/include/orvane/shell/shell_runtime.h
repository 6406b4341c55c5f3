#pragma once
// The shell runtime: the in-memory owner of the shell state while the program
// runs (Pins, window state, sidebar actions and their generation), and
// ActiveShell, the owner of the process-wide slot that holds the active runtime
// together with its shell host, the object through which the state reaches the
// window chrome.
//
// Threads: every call may run on any thread. Locks, outermost first: the Pin
// mutation lock, the slot lock (held only to copy the two handles), then the
// runtime's state lock or its window lock (never both). No lock but the Pin
// mutation lock is held while the shell host is called.
// A runtime stays alive as long as anyone holds it, also after a later
// installation replaced it in the slot.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/owner_registration.h"
#include "orvane/shell/shell_error.h"
#include "orvane/shell/shell_files.h"
#include "orvane/shell/sidebar_action.h"

namespace orvane::shell {

// What the window host offers the shell state; the host start-up installs one
// with the runtime. Every operation runs on the caller's thread.
class ShellHost {
public:
    virtual ~ShellHost() = default;
    // Resolves declared actions for drawing (icons to local files), stamped with `generation`.
    virtual std::expected<std::vector<ResolvedSidebarAction>, ShellError> resolve_sidebar_actions(
        std::uint64_t generation, const std::vector<SidebarAction>& actions) = 0;
    // Shows resolved actions in the sidebar.
    virtual std::expected<void, ShellError> push_sidebar_actions(const std::vector<ResolvedSidebarAction>& actions) = 0;
    // Shows the Pins, in order.
    virtual std::expected<void, ShellError> push_pins(const std::vector<ShellPinTarget>& pins) = 0;
    // Delivers a click on the action `id` drawn for `generation`.
    virtual std::expected<void, ShellError> activate_sidebar_action(std::string_view id, std::uint64_t generation) = 0;
};

// A copy of everything under the runtime's state lock, taken at once.
struct ShellStateSnapshot {
    std::vector<SidebarAction> sidebar_actions;
    std::uint64_t generation = 0;
    bool actions_declared = false;
    PinCollection pins;
    friend bool operator==(const ShellStateSnapshot&, const ShellStateSnapshot&) = default;
};

enum class PinsOutcome : std::uint8_t { Changed, Unchanged };

class ShellRuntime {
public:
    // Starts with no sidebar actions, generation 0 and actions not declared.
    ShellRuntime(std::filesystem::path state_dir, PinCollection pins, ShellWindowState window);

    const std::filesystem::path& state_dir() const { return state_dir_; }
    ShellStateSnapshot snapshot() const;
    ShellWindowState window_state() const;

private:
    friend std::expected<std::pair<PinsOutcome, ShellStateSnapshot>, ShellError> remove_pin_target(
        ShellRuntime& runtime, const ShellPinTarget& target);
    friend std::expected<ShellStateSnapshot, ShellError> replace_pins_if_unchanged(
        ShellRuntime& runtime, const std::vector<ShellPinTarget>& expected, PinCollection next);
    friend std::expected<PinsOutcome, ShellError> mutate_pins(const ShellPinTarget& target, bool pinned);
    friend std::expected<void, ShellError> save_sidebar_chrome(ShellRuntime& runtime, SidebarChrome sidebar);
    friend std::expected<PinsOutcome, ShellError> save_window_frame(ShellRuntime& runtime, WindowFrame frame);
    friend std::expected<ShellStateSnapshot, ShellError> replace_shell_state_if_current(
        ShellRuntime& runtime, std::uint64_t expected_generation, std::vector<SidebarAction> actions,
        std::uint64_t generation, bool actions_declared);

    // Changes a copy of the Pins with `change` (which answers whether anything
    // changed), writes the file and only then keeps the copy; the state lock is
    // held across the write.
    template <class Change>
    std::expected<std::pair<PinsOutcome, ShellStateSnapshot>, ShellError> change_pins(Change change);
    template <class Change>
    std::expected<void, ShellError> change_window(Change change);

    std::filesystem::path state_dir_;
    mutable std::mutex state_mutex_;
    ShellStateSnapshot state_;
    mutable std::mutex window_mutex_;
    ShellWindowState window_;
};

// Removes every Pin equal to `target` (exact, no trimming), keeping the order
// of the rest, and writes the Pins file before the change is kept. Nothing to
// remove gives Unchanged and writes nothing. Errors: the write's (Io,
// InvalidState); the state is then unchanged. Does not notify the host.
std::expected<std::pair<PinsOutcome, ShellStateSnapshot>, ShellError> remove_pin_target(ShellRuntime& runtime,
                                                                                        const ShellPinTarget& target);

// Writes the window-state file with `sidebar` in place of the stored sidebar
// chrome (the frame kept) and keeps it; the window lock is held across the
// write. A width that is not finite and positive is stored as 148.0; a state
// that already holds these values writes nothing. Errors: the write's (Io,
// InvalidState); the state is then unchanged.
std::expected<void, ShellError> save_sidebar_chrome(ShellRuntime& runtime, SidebarChrome sidebar);

// Writes the window-state file with `frame` as the stored window frame (the
// sidebar chrome kept) and keeps it, under the window lock. A state that
// already holds the frame gives Unchanged and writes nothing. Errors:
// InvalidState "window frame must be finite with positive dimensions" unless
// window_frame_is_valid; the write's (Io, InvalidState), the state then
// unchanged.
std::expected<PinsOutcome, ShellError> save_window_frame(ShellRuntime& runtime, WindowFrame frame);

// Replaces the sidebar actions, the generation and the declared flag (the
// Pins stay) when the state's generation is `expected_generation`; else
// StateChangedConcurrently (expected, found) and nothing changes. No file is
// written.
std::expected<ShellStateSnapshot, ShellError> replace_shell_state_if_current(ShellRuntime& runtime,
                                                                             std::uint64_t expected_generation,
                                                                             std::vector<SidebarAction> actions,
                                                                             std::uint64_t generation,
                                                                             bool actions_declared);

// Replaces the Pins by `next` and writes the file, when the stored list still
// equals `expected` (else PinsChangedConcurrently). Errors: the write's, the
// state then unchanged. The building block of reorders and rollbacks.
std::expected<ShellStateSnapshot, ShellError> replace_pins_if_unchanged(ShellRuntime& runtime,
                                                                        const std::vector<ShellPinTarget>& expected,
                                                                        PinCollection next);

// Removes the Pin of the home mini-app (`ovapp` with key `home_app_id`), which
// the sidebar shows by other means. Errors: remove_pin_target's.
std::expected<void, ShellError> remove_obsolete_home_pin(ShellRuntime& runtime, std::string_view home_app_id);

// ---- The active shell state ------------------------------------------------------

struct ActiveShellState {
    std::shared_ptr<ShellRuntime> runtime;
    std::shared_ptr<ShellHost> host;
};

// The process's active shell state: the slot of the active pair and the Pin
// mutation lock. The host builds one before its bootstrap; the first one built
// registers itself, and the free functions below forward to it. While none is
// registered the slot counts as empty (a second one, as in tests, is reached
// only through its members). Tests build their own.
class ActiveShell {
public:
    ActiveShell();
    // Unregisters, waiting for forwarded calls in flight; the pair goes with
    // its last holder.
    ~ActiveShell();
    ActiveShell(const ActiveShell&) = delete;
    ActiveShell& operator=(const ActiveShell&) = delete;

    // Puts `state` into the slot, releasing any earlier pair outside its lock.
    void install(std::shared_ptr<const ActiveShellState> state);
    // The pair in the slot, or null.
    std::shared_ptr<const ActiveShellState> state() const;

    // Held by every whole Pin change from start to end, publication included,
    // so the host sees the lists in the order of the changes.
    std::mutex& pin_mutation_lock() { return pin_mutation_; }

private:
    mutable std::mutex state_mutex_;  // held only to copy or swap the pair
    std::shared_ptr<const ActiveShellState> state_;
    std::mutex pin_mutation_;
    base::OwnerRegistration<ActiveShell>::Entry registered_;  // last: unregistered first
};

// Builds a runtime from the loaded state and puts it with `host` into the
// registered slot, releasing any earlier pair; nothing without one.
void init_active_shell_state(std::filesystem::path state_dir, LoadedShellState loaded,
                             std::shared_ptr<ShellHost> host);

// The active runtime. Error: NotInitialized ("shell runtime is not
// initialized") while the slot is empty.
std::expected<std::shared_ptr<ShellRuntime>, ShellError> active_shell_runtime();

// Hands the active state's Pins, in order, to the host's push_pins. Errors:
// NotInitialized while the slot is empty; the host's error.
std::expected<void, ShellError> publish_pins();

// ---- Pin changes ------------------------------------------------------------------
// Whole changes (add, remove, reorder) are serialised by the Pin mutation lock,
// publication included, so the host sees the lists in the order of the
// changes. Slot errors: NotInitialized.

// The active Pins, in order.
std::expected<std::vector<ShellPinTarget>, ShellError> current_pins();
// Exact comparison of kind and key, no trimming.
std::expected<bool, ShellError> is_pinned(const ShellPinTarget& target);

// Adds (pinned) or removes a Pin, writes the file and shows the new list.
// Adding trims the key (InvalidState "shell Pin target must not be empty" when
// blank), gives Unchanged for a Pin already there, even with 8 stored, and
// PinLimit (8) when full; removing compares exactly. Unchanged writes and shows
// nothing. When the host refuses the new list, the previous list is written
// back and shown again and the refusal returned; when that rollback cannot be
// written, nothing more is shown (the shown list then never contradicts the
// file) and the refusal is still what is returned.
std::expected<PinsOutcome, ShellError> mutate_pins(const ShellPinTarget& target, bool pinned);

// Puts the Pins in the order of `order`, which must hold every current Pin
// exactly once (after trimming; else the collection's check or InvalidState
// "reorder requires every current Pin exactly once"). The same order gives
// Unchanged. A refused show rolls the file back and shows the old list
// (returning the refusal); a rollback that fails is returned and nothing more
// is shown.
std::expected<PinsOutcome, ShellError> reorder_pins(const std::vector<ShellPinTarget>& order);

// ---- Window state ---------------------------------------------------------------------

// The stored frame of the active runtime; none without one or without a runtime.
std::optional<WindowFrame> saved_window_frame();
// The stored sidebar width; 148.0 without a runtime.
double saved_sidebar_width();

// ---- Sidebar actions --------------------------------------------------------------

// Resolves the active state's actions through the host (stamped with its
// generation) and shows them; gives the resolved list. Errors: NotInitialized;
// the host's resolve (IconNotLocal, NotInitialized) or show error.
std::expected<std::vector<ResolvedSidebarAction>, ShellError> publish_sidebar_actions();

// A script's full replacement of the actions: validated (validate_sidebar_actions,
// then the shared-icon warning), stored with the next generation when no one
// changed the state since it was read (else StateChangedConcurrently), and
// published. A failed publication puts the previous actions back, publishes
// those and returns the first failure.
std::expected<std::vector<ResolvedSidebarAction>, ShellError> replace_sidebar_actions(
    std::vector<SidebarAction> actions);

// What the window host does once its handlers are in place: publishes the
// actions a script declared, then the Pins. Failures are logged under
// "orvane::shell". Without a runtime nothing happens: the host start-up
// installs it later and shows the Pins itself.
void publish_shell_state_to_window();

// A click on the sidebar action `id` drawn for `generation`: the trimmed id
// (EmptyActionId when blank) is looked up in the active state. A click drawn
// for an older list goes on with the current generation while the id is still
// there, else StaleActionGeneration (given, current); then ActionNotFound or
// ActionDisabled; otherwise the host's activate_sidebar_action gets the id and
// the current generation and its result is returned. No lock is held while
// the host is called.
std::expected<void, ShellError> activate_sidebar_action(std::string_view id, std::uint64_t generation);

// The start-up step of the host: loads both state files in `state_dir`
// (load_shell_state: restored, quarantined or defaulted as needed), makes them
// with `host` the active shell state, removes an obsolete home mini-app Pin when
// `home_app_id` is given and not empty (a failure is only logged: warning "failed to remove
// obsolete home ovapp Pin: {}" under "orvane::shell") and pushes the Pins to the
// host. The error is for the caller to log ("Failed to initialize host shell
// state: {}" with its to_string); start-up goes on either way.
std::expected<void, ShellError> init_host_shell_state(const std::filesystem::path& state_dir,
                                                      const std::optional<std::string>& home_app_id,
                                                      std::shared_ptr<ShellHost> host);

}  // namespace orvane::shell
