/*
 * Holds the running shell's Pins, sidebar actions and window state, and keeps the files, the
 * memory and the host's display in step. The free functions find the active runtime and host
 * through one registration and fail with "not initialized" when there is none. A change is made on
 * a copy, written to disk where it is persistent, and only then becomes the current state. When
 * the host cannot show a change to the Pins or actions, the functions try to put the earlier state
 * back. Pin edits hold a mutation lock through the whole sequence.
 */
#include "orvane/shell/shell_runtime.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "orvane/base/owner_registration.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"

namespace orvane::shell {
namespace {

constexpr std::string_view kLogTarget = "orvane::shell";

// constinit guarantees constant initialization, so the registration is ready before any dynamic
// initializer could use it.
constinit base::OwnerRegistration<ActiveShell> g_registration;

// A state installed without a host has nowhere to show the Pins.
std::expected<void, ShellError> show_pins(const ActiveShellState& pair, const std::vector<ShellPinTarget>& pins) {
    if (!pair.host) return {};
    return pair.host->push_pins(pins);
}

// Returns a copy of the pair. Its shared pointers keep the runtime and the host alive for the
// caller, even if another state is installed in the meantime.
std::expected<ActiveShellState, ShellError> active_pair() {
    auto owner = g_registration.lease();
    const auto active = owner ? owner->state() : nullptr;
    if (!active) return std::unexpected(ShellError::not_initialized());
    return *active;
}

}  // namespace

// Registration in the constructor is what lets the free functions reach this object through a
// lease.
ActiveShell::ActiveShell() : registered_(g_registration, *this) {}

ActiveShell::~ActiveShell() = default;

void ActiveShell::install(std::shared_ptr<const ActiveShellState> state) {
    {
        // Only the swap happens under the lock. Destroying the earlier runtime or host in here
        // could run code that calls state() and waits for the same mutex.
        std::lock_guard lock(state_mutex_);
        state_.swap(state);
    }
    // The earlier pair is released here, outside the lock.
}

std::shared_ptr<const ActiveShellState> ActiveShell::state() const {
    std::lock_guard lock(state_mutex_);
    return state_;
}

ShellRuntime::ShellRuntime(std::filesystem::path state_dir, PinCollection pins, ShellWindowState window)
    : state_dir_(std::move(state_dir)), window_(std::move(window)) {
    state_.pins = std::move(pins);
}

// A full copy, so the caller sees Pins, actions and generation from one moment and later changes
// do not show in it.
ShellStateSnapshot ShellRuntime::snapshot() const {
    std::lock_guard lock(state_mutex_);
    return state_;
}

ShellWindowState ShellRuntime::window_state() const {
    std::lock_guard lock(window_mutex_);
    return window_;
}

// change edits a copy of the Pins and returns true for a change, false for nothing to do, or an
// error to give up. state_ is replaced only after the file was written, so a failed write leaves
// memory as it was. change must not call back into the runtime's Pins or snapshot, because the
// lock is already held.
template <class Change>
std::expected<std::pair<PinsOutcome, ShellStateSnapshot>, ShellError> ShellRuntime::change_pins(Change change) {
    // Held across the write so the stored state always matches the file.
    std::lock_guard lock(state_mutex_);
    ShellStateSnapshot next = state_;
    auto changed = change(next.pins);
    if (!changed) return std::unexpected(changed.error());
    // Nothing is written when nothing changed.
    if (!*changed) return std::pair{PinsOutcome::Unchanged, state_};
    if (auto w = write_pins_file(state_dir_, next.pins); !w) return std::unexpected(w.error());
    // Copied and not moved, because next is still needed for the result.
    state_ = next;
    return std::pair{PinsOutcome::Changed, std::move(next)};
}

// Same pattern as change_pins, under a mutex of its own, so saving a window frame does not wait
// for a Pin write. Here the change is found by comparison instead of a return value.
template <class Change>
std::expected<void, ShellError> ShellRuntime::change_window(Change change) {
    std::lock_guard lock(window_mutex_);
    ShellWindowState next = window_;
    change(next);
    // Saving an identical state again costs no disk write.
    if (next == window_) return {};
    if (auto w = write_window_state_file(state_dir_, next); !w) return std::unexpected(w.error());
    window_ = std::move(next);
    return {};
}

// A target that is not in the list gives Unchanged and is not an error.
std::expected<std::pair<PinsOutcome, ShellStateSnapshot>, ShellError> remove_pin_target(
    ShellRuntime& runtime, const ShellPinTarget& target) {
    return runtime.change_pins(
        [&](PinCollection& pins) -> std::expected<bool, ShellError> { return std::erase(pins.items, target) > 0; });
}

// Comparison and replacement run inside one change_pins call, so no other Pin change can slip in
// between. The rollbacks rely on this to avoid overwriting a newer list.
std::expected<ShellStateSnapshot, ShellError> replace_pins_if_unchanged(ShellRuntime& runtime,
                                                                        const std::vector<ShellPinTarget>& expected,
                                                                        PinCollection next) {
    auto replaced = runtime.change_pins([&](PinCollection& pins) -> std::expected<bool, ShellError> {
        // The order counts too: with [a, b] stored, an expected [b, a] is refused.
        if (pins.items != expected) return std::unexpected(ShellError{ShellError::Kind::PinsChangedConcurrently, {}, 0, 0});
        pins = std::move(next);
        return true;
    });
    if (!replaced) return std::unexpected(replaced.error());
    return std::move(replaced->second);
}

// An unusable width is replaced and does not fail the save. The writer would refuse NaN by itself
// but accept 0 or -5.
std::expected<void, ShellError> save_sidebar_chrome(ShellRuntime& runtime, SidebarChrome sidebar) {
    if (!std::isfinite(sidebar.expanded_width) || sidebar.expanded_width <= 0)
        sidebar.expanded_width = kDefaultSidebarWidth;
    return runtime.change_window([&](ShellWindowState& state) { state.sidebar = sidebar; });
}

std::expected<PinsOutcome, ShellError> save_window_frame(ShellRuntime& runtime, WindowFrame frame) {
    if (!window_frame_is_valid(frame))
        return std::unexpected(ShellError::invalid_state("window frame must be finite with positive dimensions"));
    bool changed = false;
    auto saved = runtime.change_window([&](ShellWindowState& state) {
        // Without a saved frame the optional is empty and differs from any frame, so the first
        // save reports Changed.
        changed = state.window != frame;
        state.window = frame;
    });
    if (!saved) return std::unexpected(saved.error());
    return changed ? PinsOutcome::Changed : PinsOutcome::Unchanged;
}

// Swaps the actions only if the generation is still the one the caller saw: with 4 expected and 5
// found, nothing is modified. The caller picks the new generation, which allows a rollback to an
// earlier number. Actions live in memory only, so no file is written.
std::expected<ShellStateSnapshot, ShellError> replace_shell_state_if_current(ShellRuntime& runtime,
                                                                             std::uint64_t expected_generation,
                                                                             std::vector<SidebarAction> actions,
                                                                             std::uint64_t generation,
                                                                             bool actions_declared) {
    std::lock_guard lock(runtime.state_mutex_);
    if (runtime.state_.generation != expected_generation)
        return std::unexpected(
            ShellError{ShellError::Kind::StateChangedConcurrently, {}, expected_generation, runtime.state_.generation});
    runtime.state_.sidebar_actions = std::move(actions);
    runtime.state_.generation = generation;
    runtime.state_.actions_declared = actions_declared;
    return runtime.state_;
}

std::expected<void, ShellError> remove_obsolete_home_pin(ShellRuntime& runtime, std::string_view home_app_id) {
    auto r = remove_pin_target(runtime, ShellPinTarget::ovapp(std::string(home_app_id)));
    if (!r) return std::unexpected(r.error());
    return {};
}

// Does nothing when no ActiveShell is registered. init_host_shell_state notices that through the
// lookup that follows. A null host is accepted and means that Pins are stored but not shown.
void init_active_shell_state(std::filesystem::path state_dir, LoadedShellState loaded,
                             std::shared_ptr<ShellHost> host) {
    auto owner = g_registration.lease();
    if (!owner) return;
    auto runtime = std::make_shared<ShellRuntime>(std::move(state_dir), std::move(loaded.pins), std::move(loaded.window));
    owner->install(std::make_shared<const ActiveShellState>(ActiveShellState{std::move(runtime), std::move(host)}));
}

std::expected<std::shared_ptr<ShellRuntime>, ShellError> active_shell_runtime() {
    auto pair = active_pair();
    if (!pair) return std::unexpected(pair.error());
    return std::move(pair->runtime);
}

std::expected<void, ShellError> publish_pins() {
    auto pair = active_pair();
    if (!pair) return std::unexpected(pair.error());
    return show_pins(*pair, pair->runtime->snapshot().pins.items);
}

std::expected<std::vector<ShellPinTarget>, ShellError> current_pins() {
    auto runtime = active_shell_runtime();
    if (!runtime) return std::unexpected(runtime.error());
    return (*runtime)->snapshot().pins.items;
}

std::expected<bool, ShellError> is_pinned(const ShellPinTarget& target) {
    auto pins = current_pins();
    if (!pins) return std::unexpected(pins.error());
    return std::ranges::find(*pins, target) != pins->end();
}

// Adds or removes one Pin, stores the list and shows it. The mutation lock is held up to the end,
// so another edit cannot come between the store, the display and a rollback. The state mutex is
// taken only inside the runtime calls and is free again while the host is called.
std::expected<PinsOutcome, ShellError> mutate_pins(const ShellPinTarget& target, bool pinned) {
    auto owner = g_registration.lease();
    if (!owner) return std::unexpected(ShellError::not_initialized());
    std::lock_guard mutation(owner->pin_mutation_lock());
    auto pair = active_pair();
    if (!pair) return std::unexpected(pair.error());
    ShellRuntime& runtime = *pair->runtime;
    // Kept for the rollback, in case the host refuses the new list.
    const PinCollection previous = runtime.snapshot().pins;

    std::expected<std::pair<PinsOutcome, ShellStateSnapshot>, ShellError> changed;
    if (pinned) {
        auto valid = validate_pin_target(target);
        if (!valid) return std::unexpected(valid.error());
        changed = runtime.change_pins([&](PinCollection& pins) -> std::expected<bool, ShellError> {
            // Comes before the limit check, so pinning something already pinned gives Unchanged
            // even when the list is full.
            if (std::ranges::find(pins.items, *valid) != pins.items.end()) return false;
            if (pins.items.size() >= kMaxPins) return std::unexpected(ShellError::pin_limit(kMaxPins));
            pins.items.push_back(*valid);
            return true;
        });
    } else {
        changed = remove_pin_target(runtime, target);
    }
    if (!changed) return std::unexpected(changed.error());
    // The host already has this list, so it is not pushed again.
    if (changed->first == PinsOutcome::Unchanged) return PinsOutcome::Unchanged;

    const auto& shown_list = changed->second.pins.items;
    auto shown = show_pins(*pair, shown_list);
    if (shown) return PinsOutcome::Changed;
    // Only a list that is back on disk is shown again.
    if (replace_pins_if_unchanged(runtime, shown_list, previous)) (void)show_pins(*pair, previous.items);
    // The caller gets the host's error whether or not the rollback worked.
    return std::unexpected(shown.error());
}

// Accepts a new order of exactly the current Pins and follows the same steps as mutate_pins: lock,
// store, show, roll back.
std::expected<PinsOutcome, ShellError> reorder_pins(const std::vector<ShellPinTarget>& order) {
    auto owner = g_registration.lease();
    if (!owner) return std::unexpected(ShellError::not_initialized());
    std::lock_guard mutation(owner->pin_mutation_lock());
    auto pair = active_pair();
    if (!pair) return std::unexpected(pair.error());
    ShellRuntime& runtime = *pair->runtime;
    const PinCollection current = runtime.snapshot().pins;
    // Trims the keys and refuses duplicates. The permutation test below depends on that.
    auto valid = validate_pin_collection(PinCollection{current.version, order});
    if (!valid) return std::unexpected(valid.error());
    // With duplicates ruled out, equal size and membership are enough. For current [a, b, c], the
    // order [a, b] fails on size, [a, b, d] on membership, and [a, b, b] was refused above.
    const bool permutation =
        valid->items.size() == current.items.size() &&
        std::ranges::all_of(valid->items, [&](const ShellPinTarget& pin) {
            return std::ranges::find(current.items, pin) != current.items.end();
        });
    if (!permutation) return std::unexpected(ShellError::invalid_state("reorder requires every current Pin exactly once"));
    if (valid->items == current.items) return PinsOutcome::Unchanged;
    if (auto replaced = replace_pins_if_unchanged(runtime, current.items, *valid); !replaced)
        return std::unexpected(replaced.error());
    auto shown = show_pins(*pair, valid->items);
    if (shown) return PinsOutcome::Changed;
    // Unlike mutate_pins, a failed rollback replaces the host's error here, because the new order
    // is then still the stored one or was changed by someone else.
    if (auto rolled = replace_pins_if_unchanged(runtime, valid->items, current); !rolled)
        return std::unexpected(rolled.error());
    (void)show_pins(*pair, current.items);
    return std::unexpected(shown.error());
}

// Gives no value both without a runtime and when no frame was saved.
std::optional<WindowFrame> saved_window_frame() {
    auto runtime = active_shell_runtime();
    if (!runtime) return std::nullopt;
    return (*runtime)->window_state().window;
}

double saved_sidebar_width() {
    auto runtime = active_shell_runtime();
    if (!runtime) return kDefaultSidebarWidth;
    return (*runtime)->window_state().sidebar.expanded_width;
}

// Resolves the current actions through the host and then shows them. Unlike the Pins, this needs a
// host, because the resolved list is part of the result.
std::expected<std::vector<ResolvedSidebarAction>, ShellError> publish_sidebar_actions() {
    auto pair = active_pair();
    if (!pair) return std::unexpected(pair.error());
    if (!pair->host) return std::unexpected(ShellError::not_initialized());
    // One snapshot supplies generation and actions together, so the host does not get actions
    // paired with another generation.
    const auto snapshot = pair->runtime->snapshot();
    auto resolved = pair->host->resolve_sidebar_actions(snapshot.generation, snapshot.sidebar_actions);
    if (!resolved) return std::unexpected(resolved.error());
    if (auto shown = pair->host->push_sidebar_actions(*resolved); !shown) return std::unexpected(shown.error());
    return resolved;
}

std::expected<std::vector<ResolvedSidebarAction>, ShellError> replace_sidebar_actions(
    std::vector<SidebarAction> actions) {
    auto runtime = active_shell_runtime();
    if (!runtime) return std::unexpected(runtime.error());
    // Taken before the validation, so a replacement made by someone else in the meantime is caught
    // by the generation check below.
    const auto before = (*runtime)->snapshot();
    auto valid = validate_sidebar_actions(std::move(actions));
    if (!valid) return std::unexpected(valid.error());
    warn_shared_footer_icons(*valid);
    // For example, generation 4 becomes 5. If showing fails, the earlier actions return under
    // number 4, but only while the state is still at 5.
    const auto next = before.generation + 1;
    if (auto replaced = replace_shell_state_if_current(**runtime, before.generation, std::move(*valid), next, true);
        !replaced)
        return std::unexpected(replaced.error());
    auto published = publish_sidebar_actions();
    // Past this point showing has failed. The earlier state is put back and shown again as well as
    // possible, and the first error is the one reported.
    if (published) return published;
    (void)replace_shell_state_if_current(**runtime, next, before.sidebar_actions, before.generation,
                                         before.actions_declared);
    (void)publish_sidebar_actions();
    return std::unexpected(published.error());
}

void publish_shell_state_to_window() {
    auto runtime = active_shell_runtime();
    if (!runtime) return;
    // Without a declaration the action list is not pushed at all. A declared empty list is pushed,
    // which is why a flag is used and not the list's size.
    if ((*runtime)->snapshot().actions_declared) {
        if (auto shown = publish_sidebar_actions(); !shown)
            log::warn(kLogTarget, "could not show the declared sidebar actions: {}", to_string(shown.error()));
    }
    // Runs even when the actions could not be shown, so one failure does not hide the Pins.
    if (auto shown = publish_pins(); !shown) log::warn(kLogTarget, "could not show the Pins: {}", to_string(shown.error()));
}

// The id decides before the generation does. A call with generation 3 while 5 is current still
// works if the action is listed. If it is not, the answer is a stale generation for 3 and "not
// found" for 5.
std::expected<void, ShellError> activate_sidebar_action(std::string_view id_text, std::uint64_t generation) {
    const std::string id(base::trim_white_space(id_text));
    if (id.empty()) return std::unexpected(ShellError{ShellError::Kind::EmptyActionId, {}, 0, 0});
    auto pair = active_pair();
    if (!pair) return std::unexpected(pair.error());
    const auto snapshot = pair->runtime->snapshot();
    const auto action = std::ranges::find(snapshot.sidebar_actions, id, &SidebarAction::id);
    const bool listed = action != snapshot.sidebar_actions.end();
    if (generation != snapshot.generation && !listed)
        return std::unexpected(
            ShellError{ShellError::Kind::StaleActionGeneration, {}, generation, snapshot.generation});
    if (!listed) return std::unexpected(ShellError{ShellError::Kind::ActionNotFound, id, 0, 0});
    if (action->disabled) return std::unexpected(ShellError{ShellError::Kind::ActionDisabled, id, 0, 0});
    if (!pair->host) return std::unexpected(ShellError::not_initialized());
    // Passes on the current generation, not the caller's, which may be older.
    return pair->host->activate_sidebar_action(id, snapshot.generation);
}

// The order matters: load the files, install the state, drop the home app's own Pin, then show the
// Pins, so the host does not briefly show the obsolete one.
std::expected<void, ShellError> init_host_shell_state(const std::filesystem::path& state_dir,
                                                      const std::optional<std::string>& home_app_id,
                                                      std::shared_ptr<ShellHost> host) {
    auto loaded = load_shell_state(state_dir);
    log::info(kLogTarget, "shell state restored with {} Pin(s)", loaded.pins.items.size());
    init_active_shell_state(state_dir, std::move(loaded), std::move(host));
    auto runtime = active_shell_runtime();
    if (!runtime) return std::unexpected(runtime.error());
    // An empty id is treated like a missing one, so no Pin with an empty key is searched for.
    if (home_app_id && !home_app_id->empty()) {
        // A failed removal is only logged, and the Pins are still shown, including the obsolete
        // one.
        if (auto removed = remove_obsolete_home_pin(**runtime, *home_app_id); !removed)
            log::warn(kLogTarget, "failed to remove obsolete home ovapp Pin: {}", to_string(removed.error()));
    }
    // An error from here concerns the display alone. The loaded state stays installed.
    return publish_pins();
}

}  // namespace orvane::shell
