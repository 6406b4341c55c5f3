#include "orvane/shell/shell_runtime.h"

#include <algorithm>

#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/shell/testing/reset_hooks.h"

namespace orvane::shell {
namespace {

constexpr std::string_view kLogTarget = "orvane::shell";

base::HookSlot<const ActiveShellState>& slot() {
    static auto* instance = new base::HookSlot<const ActiveShellState>;  // used by detached threads until exit
    return *instance;
}

std::expected<ActiveShellState, ShellError> active_pair() {
    const auto active = slot().get();
    if (!active) return std::unexpected(ShellError::not_initialized());
    return *active;
}

}  // namespace

ShellRuntime::ShellRuntime(std::filesystem::path state_dir, PinCollection pins, ShellWindowState window)
    : state_dir_(std::move(state_dir)), window_(std::move(window)) {
    state_.pins = std::move(pins);
}

ShellStateSnapshot ShellRuntime::snapshot() const {
    std::lock_guard lock(state_mutex_);
    return state_;
}

ShellWindowState ShellRuntime::window_state() const {
    std::lock_guard lock(window_mutex_);
    return window_;
}

std::expected<std::pair<PinsOutcome, ShellStateSnapshot>, ShellError> remove_pin_target(
    ShellRuntime& runtime, const ShellPinTarget& target) {
    // Held across the write so the stored state always matches the file.
    std::lock_guard lock(runtime.state_mutex_);
    ShellStateSnapshot next = runtime.state_;
    const auto removed = std::erase(next.pins.items, target);
    if (removed == 0) return std::pair{PinsOutcome::Unchanged, runtime.state_};
    if (auto w = write_pins_file(runtime.state_dir_, next.pins); !w) return std::unexpected(w.error());
    runtime.state_ = next;
    return std::pair{PinsOutcome::Changed, std::move(next)};
}

std::expected<void, ShellError> save_sidebar_chrome(ShellRuntime& runtime, SidebarChrome sidebar) {
    std::lock_guard lock(runtime.window_mutex_);
    ShellWindowState next = runtime.window_;
    next.sidebar = sidebar;
    if (auto w = write_window_state_file(runtime.state_dir_, next); !w) return std::unexpected(w.error());
    runtime.window_ = std::move(next);
    return {};
}

std::expected<PinsOutcome, ShellError> save_window_frame(ShellRuntime& runtime, WindowFrame frame) {
    std::lock_guard lock(runtime.window_mutex_);
    ShellWindowState next = runtime.window_;
    next.window = frame;
    if (next == runtime.window_) return PinsOutcome::Unchanged;
    if (auto w = write_window_state_file(runtime.state_dir_, next); !w) return std::unexpected(w.error());
    runtime.window_ = std::move(next);
    return PinsOutcome::Changed;
}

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

ActiveShellStateGuard lock_active_shell_state() { return slot().lock(); }

void init_active_shell_state(std::filesystem::path state_dir, LoadedShellState loaded,
                             std::shared_ptr<ShellHost> host) {
    auto runtime = std::make_shared<ShellRuntime>(std::move(state_dir), std::move(loaded.pins), std::move(loaded.window));
    // The earlier pair is released outside the slot lock.
    slot().install(std::make_shared<const ActiveShellState>(ActiveShellState{std::move(runtime), std::move(host)}));
}

std::expected<std::shared_ptr<ShellRuntime>, ShellError> active_shell_runtime() {
    auto pair = active_pair();
    if (!pair) return std::unexpected(pair.error());
    return std::move(pair->runtime);
}

std::expected<void, ShellError> push_shell_state_to_host() {
    auto pair = active_pair();
    if (!pair) return std::unexpected(pair.error());
    const auto snapshot = pair->runtime->snapshot();
    if (!pair->host) return {};
    return pair->host->push_pins(snapshot.pins.items);
}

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
    return pair->host->activate_sidebar_action(id, snapshot.generation);
}

std::expected<void, ShellError> init_host_shell_state(const std::filesystem::path& state_dir,
                                                      const std::optional<std::string>& home_app_id,
                                                      std::shared_ptr<ShellHost> host) {
    init_active_shell_state(state_dir, load_shell_state(state_dir), std::move(host));
    auto runtime = active_shell_runtime();
    if (!runtime) return std::unexpected(runtime.error());
    if (home_app_id && !home_app_id->empty()) {
        if (auto removed = remove_obsolete_home_pin(**runtime, *home_app_id); !removed)
            log::warn(kLogTarget, "failed to remove obsolete home ovapp Pin: {}", to_string(removed.error()));
    }
    return push_shell_state_to_host();
}

namespace testing {
void reset_active_shell_state() { slot().install(nullptr); }
}  // namespace testing

}  // namespace orvane::shell
