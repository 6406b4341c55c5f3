// Presenting a browser tab as the main surface: the readiness checks, the
// Cover presentation and the shell's timer.
#include <asio/steady_timer.hpp>

#include "orvane/log/logging.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/layout.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/windows/contract_registries.h"
#include "orvane/windows/host_backend.h"
#include "runtime_internal.h"
#include "state_slots.h"

namespace orvane::shell::runtime {
namespace {

using platform::PlatformError;

// Default timer, used by shell_timer() when none is installed.
class SteadyShellTimer final : public ShellTimer {
public:
    void after(std::chrono::nanoseconds delay, std::function<void()> task) override {
        // The handler holds its own timer: without that reference the timer would be destroyed on
        // return, which cancels the wait and drops the task. A zero delay still goes through the
        // runtime and does not run the task inline.
        auto timer = std::make_shared<asio::steady_timer>(ovapp::shared_runtime(), delay);
        // A cancelled wait drops the task (and with it any completion it holds).
        timer->async_wait([timer, task = std::move(task)](const std::error_code& error) {
            if (!error) task();
        });
    }
};

// The scripts are one text each: a line break, the lines with their leading
// blanks, each ended by a line break, then four blanks.
constexpr std::string_view kStrictReadiness =
    "\n"
    "        (() => document.readyState !== \"loading\"\n"
    "            && !!document.body\n"
    "            && location.href !== \"about:blank\"\n"
    "            && document.body.childElementCount > 0)()\n"
    "    ";
// Accepts "about:blank" with an empty body as ready. Any other page still needs a child element,
// and both cases need a body and a document past "loading".
constexpr std::string_view kBlankTolerantReadiness =
    "\n"
    "        (() => document.readyState !== \"loading\"\n"
    "            && !!document.body\n"
    "            && (location.href === \"about:blank\"\n"
    "                || document.body.childElementCount > 0))()\n"
    "    ";
// Pins the exact byte lengths, so a change of even one blank in a script stops the build until the
// numbers are adjusted.
static_assert(kStrictReadiness.size() == 186 && kBlankTolerantReadiness.size() == 192);

// Attempts count from 0: with a limit of 3 they would be 0, 1 and 2, and a retry is allowed while
// the number is below 2.
constexpr std::uint32_t kLastAttempt = kPresentationAttempts - 1;

// One presentation: its state lives across the waits and the evaluation.
class PresentationTask : public std::enable_shared_from_this<PresentationTask> {
public:
    // The two snapshots are read here, before the first attempt is queued, so a rollback returns
    // to what was presented when the request was made.
    explicit PresentationTask(BrowserPresentation p)
        : tab_(std::move(p.tab_id)),
          owner_(std::move(p.owner_app_id)),
          target_(std::move(p.target_surface_id)),
          allow_blank_(p.allow_blank),
          generation_(p.generation),
          completion_(std::move(p.completion)),
          presented_snapshot_(presented_browser_tab_id()),
          covered_snapshot_(covered_main_id()) {}

    // One pass of the checks. It starts again from the top after each wait, since in the meantime
    // the tab may have closed or a newer presentation may have begun.
    void attempt() {
        if (superseded()) return fail(PlatformError::platform("browser presentation was superseded"));
        const auto entry = browser_tab_entry_by_id(tab_);
        if (!entry) return fail(PlatformError::asset_not_found("browser tab closed before presentation: " + tab_));
        auto tag = detail::tab_webtag(*entry);
        // Fresh means that no surface state exists under the tag yet. It decides on the readiness
        // script, the first-frame cover and the guarded form of presenting.
        const bool fresh = !windows::lookup_surface_state_object(tag);
        auto services = shell_services();
        if (!services->windows->has_webview(tag)) {
            if (attempt_ < kLastAttempt) return retry();
            log::error(kRuntimeLogTarget, "failed to present browser tab {}: WebView not ready", tab_);
            return fail(PlatformError::platform("browser WebView was not ready: " + tab_));
        }
        // Surfaces that already exist, and all tabs in browser-only mode, skip the script. The
        // real value of fresh is still passed on, so a new browser-only surface gets its cover.
        if (!fresh || browser_only_mode()) return after_readiness(true, tag, fresh);
        // The callback owns a reference to the task and a copy of the tag, since both are needed
        // after attempt() has returned.
        services->windows->evaluate_readiness(tag, std::string(readiness_script(allow_blank_)),
                                     [self = shared_from_this(), tag, fresh](bool ready) {
                                         self->after_readiness(ready, tag, fresh);
                                     });
    }

private:
    // reactivate_browser_tab() advances the generation for each new request, which makes older
    // tasks give up at their next check.
    bool superseded() const { return browser_presentation_generation() != generation_; }

    void retry() {
        // One counter serves a missing WebView, an unready page and a failed presentation alike,
        // so together they share the same number of attempts.
        ++attempt_;
        shell_timer()->after(kPresentationRetryDelay, [self = shared_from_this()] { self->attempt(); });
    }

    void finish(std::expected<void, PlatformError> result) { completion_.complete(std::move(result)); }
    void fail(PlatformError error) { finish(std::unexpected(std::move(error))); }

    // Puts back the two recorded ids only; a window record published by prime_layout() stays.
    void roll_back() {
        set_presented_browser_tab(presented_snapshot_);
        set_covered_main_id(covered_snapshot_);
    }

    void after_readiness(bool ready, const std::string& tag, bool fresh) {
        // Checked again because the script's answer may arrive long after attempt() made its own
        // check.
        if (superseded()) return fail(PlatformError::platform("browser presentation was superseded"));
        // An unready page delays the presentation but does not prevent it: on the last attempt a
        // warning is logged and the tab is shown anyway.
        if (!ready) {
            if (attempt_ < kLastAttempt) return retry();
            log::warn(kRuntimeLogTarget, "browser tab {} had no first-content signal before presentation", tab_);
        }
        auto services = shell_services();
        // A fresh surface may hide its empty first frame behind the window's
        // background, which a guard lifts shortly after. It is laid before the
        // tab is recorded as presented: from then on every layout draws the
        // tab's bar, also over the old page while it still shows.
        const auto cover = fresh ? services->windows->lay_first_frame_cover() : std::nullopt;
        // Laying it waits for the display: a presentation asked for meanwhile wins.
        if (superseded()) {
            // The cover was laid for this task alone, so giving up here has to lift it or it would
            // stay over the window.
            if (cover) services->windows->lift_first_frame_cover(*cover);
            return fail(PlatformError::platform("browser presentation was superseded"));
        }
        // An already covered main is kept. If ovapp "a" lies under tab 1 and tab 2 is presented,
        // "a" remains the covered one; only without one do the current main and then the owner
        // step in.
        auto covered = covered_snapshot_;
        if (!covered) covered = services->ovapps->current_main_ovapp_id();
        if (!covered) covered = owner_;
        set_covered_main_id(std::move(covered));
        set_presented_browser_tab(tab_);

        // The layout record is published before the surface is shown. The only failure is an owner
        // that no longer runs, so there is no retry.
        if (!prime_layout(*services, tag)) {
            roll_back();
            if (cover) services->windows->lift_first_frame_cover(*cover);
            log::error(kRuntimeLogTarget, "failed to prime shell layout for browser tab {}", tab_);
            return fail(PlatformError::platform("failed to prime browser shell layout: " + tab_));
        }

        auto presented = fresh ? services->windows->present_group_main_cover_guarded(tag, cover)
                               : services->windows->present_group_main_cover(tag);
        if (!presented) {
            // The old ids return and the layout is redrawn before a retry, so the chrome does not
            // claim the new tab during the wait.
            roll_back();
            services->windows->relayout_app_surface(owner_);
            if (attempt_ < kLastAttempt) return retry();
            const auto text =
                "failed to present browser tab " + tab_ + ": " + windows::to_string(presented.error());
            log::error(kRuntimeLogTarget, "{}", text);
            return fail(PlatformError::platform(text));
        }
        if (!target_) {
            services->windows->relayout_app_surface(owner_);
            return finish({});
        }
        if (!services->ovapps->find_running_ovapp(owner_))
            return fail(PlatformError::asset_not_found("surface owner closed before presentation: " + owner_));
        if (services->ovapps->activate_app_main_surface(owner_, *target_)) {
            // The other native mains are closed only once the target has been activated.
            hide_inactive_native_mains(owner_, *target_);
            services->windows->relayout_app_surface(owner_);
            return finish({});
        }
        roll_back();
        // The target was refused, so the former view is brought back: the previous tab through a
        // new presentation of its own, or the covered main if there was no such tab or it was
        // standalone.
        if (presented_snapshot_ && !services->browser->is_standalone_tab(*presented_snapshot_)) {
            activate_browser_tab(owner_, *presented_snapshot_, false);
        } else if (auto restored = services->windows->restore_covered_main_webview(); !restored) {
            log::warn(kRuntimeLogTarget, "failed to restore previous main after browser activation race: {}",
                      windows::to_string(restored.error()));
        }
        fail(PlatformError::invalid_parameter("unknown declared browser surface: " + *target_));
    }

    // Publishes the tab's shell window record under its tag unless the same
    // record is there already; false when the owner does not run.
    bool prime_layout(const ShellServices& services, const std::string& tag) {
        ShellWindowRecord record;
        std::string owner = owner_;
        if (browser_only_mode()) {
            // Here the record depends on the tag alone and belongs to the browser's app id, so the
            // owner need not be running.
            record = build_browser_only_window_record(tag);
            owner = std::string(kBrowserAppId);
        } else {
            const auto app = services.ovapps->find_running_ovapp(owner_);
            if (!app) return false;
            const auto path = app->current_page_path.value_or("");
            // An ovapp that has not reported a page yet gets the record of its initial page.
            record = path.empty() ? build_initial_page_window_record(*app) : build_shell_window_record(*app, path);
        }
        // An equal record needs neither a new owner entry nor another publication.
        if (published_shell_window_record(tag) == record) return true;
        register_layout_owner(tag, std::move(owner));
        publish_shell_window_record(tag, std::move(record));
        return true;
    }

    std::string tab_;
    std::string owner_;
    // Main surface of the owner to activate once the tab is shown; empty when showing the tab is
    // all that was asked.
    std::optional<std::string> target_;
    bool allow_blank_;
    // Number of the request this task serves, compared with the current one in superseded().
    std::uint64_t generation_;
    detail::CompletionHolder completion_;
    // State before the request, restored by roll_back(); the previous tab is also the one reopened
    // when the target is refused.
    std::optional<std::string> presented_snapshot_;
    std::optional<std::string> covered_snapshot_;
    std::uint32_t attempt_ = 0;
};

}  // namespace

void install_shell_timer(std::shared_ptr<ShellTimer> timer) {
    detail::StateRef()->installed.replace(&detail::Installed::timer, std::move(timer));
}

std::shared_ptr<ShellTimer> shell_timer() {
    // Looked up at each call, so a newly installed timer also serves the next wait of a running
    // task. A null one falls back to the steady timer.
    if (auto installed = detail::StateRef()->installed.get(&detail::Installed::timer)) return installed;
    // Tab events still arrive from the web-view threads while the process exits.
    static const auto* steady = new std::shared_ptr<ShellTimer>(std::make_shared<SteadyShellTimer>());
    return *steady;
}

std::string_view readiness_script(bool allow_blank) {
    return allow_blank ? kBlankTolerantReadiness : kStrictReadiness;
}

// The task is built before it is queued, so its snapshots are taken on the caller's thread.
void present_browser_tab(BrowserPresentation presentation) {
    auto task = std::make_shared<PresentationTask>(std::move(presentation));
    // The task runs on the shared runtime, never on the caller's thread.
    shell_timer()->after(std::chrono::nanoseconds(0), [task] { task->attempt(); });
}

// Closes the open native mains of an app except the kept one. A failed close is logged and the
// loop goes on with the rest.
void hide_inactive_native_mains(std::string_view app_id, std::string_view kept) {
    for (const auto& entry : shell_services()->ovapps->app_surface_entries(app_id)) {
        if (entry.kind != 3 || entry.surface_id == kept) continue;
        if (!windows::backend_is_surface_open(entry.surface_id)) continue;
        if (auto closed = windows::backend_close_surface(entry.surface_id); !closed)
            log::warn(kRuntimeLogTarget, "failed to hide inactive Windows native main {}: {}", entry.surface_id,
                      windows::to_string(closed.error()));
    }
}

}  // namespace orvane::shell::runtime
