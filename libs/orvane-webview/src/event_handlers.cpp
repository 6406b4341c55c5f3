// What the host does with each record the engine reports (engine.h).
#include <orvane/webview/engine.h>

#include <orvane/webview/console.h>
#include <orvane/webview/native_view_host.h>
#include <orvane/webview/navigation_normalizer.h>
#include <orvane/webview/session.h>
#include <orvane/webview/url_callbacks.h>
#include <orvane/webview/web_message_ingress.h>

#include "log_targets.h"

#include <orvane/log/logging.h>

#include <filesystem>

namespace orvane::webview {
namespace {

using Reply = EngineEventReply;

Reply cancel_if(bool cancel) {
    Reply r;
    r.cancel = cancel;
    return r;
}

Reply handled_if(bool handled) {
    Reply r;
    r.handled = handled;
    return r;
}

// True cancels: a URL callback takes the URL, or the web view's navigation handler refuses it.
bool decide_navigation_policy(const WebViewSession& session, const NavigationRequest& request) {
    // A URL callback that takes the URL settles the matter, so the web view's handler is not
    // asked. With no handler the navigation goes ahead.
    if (intercept_url_callback(request.url)) return true;
    auto handler = session.navigation_handler();
    return handler && handler(request);
}

// The trusted load a navigation start finds, classified.
enum class IntentCase : std::uint8_t { None, Dropped, AnotherNavigation, SameNavigation, NewlyAttached };

// The token is 0 for None and otherwise that of the pending load, so the caller can release the
// load even after its slot was emptied.
struct Classified {
    IntentCase kind = IntentCase::None;
    std::uint64_t token = 0;
};

// Matches a navigation start against the pending trusted load. take empties the slot, so each path
// that keeps the load has to put it back; Dropped leaves the slot empty. With token 7 awaiting URL
// A, navigation 3 to A attaches it (NewlyAttached), a second start of 3 to A is SameNavigation,
// navigation 4 is AnotherNavigation and leaves the load in place, and 3 to a URL that does not
// match is Dropped.
Classified classify_intent(PendingTrustedLoad& pending, const EngineNavigationStarting& nav) {
    using P = PendingTrustedLoad;
    auto intent = pending.take();
    if (auto* awaiting = std::get_if<P::Awaiting>(&intent)) {
        const auto token = awaiting->token;
        // A navigation with id 0 never attaches, even when its URL matches.
        if (nav.navigation_id == 0) return {IntentCase::Dropped, token};
        if (trusted_load_urls_match(awaiting->url, nav.url)) {
            pending.put(P::Attached{std::move(awaiting->url), token, nav.navigation_id});
            return {IntentCase::NewlyAttached, token};
        }
        pending.put(std::move(intent));
        return {IntentCase::AnotherNavigation, token};
    }
    if (auto* attached = std::get_if<P::Attached>(&intent)) {
        const auto token = attached->token;
        const bool same_id = attached->navigation_id == nav.navigation_id;
        if (same_id && trusted_load_urls_match(attached->url, nav.url)) {
            pending.put(std::move(intent));
            return {IntentCase::SameNavigation, token};
        }
        // The same id at this point means the URL no longer matches, so the attached load has been
        // led elsewhere and loses its trust.
        if (nav.navigation_id == 0 || same_id) return {IntentCase::Dropped, token};
        pending.put(std::move(intent));
        return {IntentCase::AnotherNavigation, token};
    }
    return {};
}

// Handles one event: std::visit picks the overload for its record. Whatever needs the session gets
// it through session(), so an event from a replaced web view does not reach the handlers or
// delegate of its successor.
class Handlers {
public:
    explicit Handlers(const EngineEvent& event) : event_(event) {}

    // Classifies first, because the policy handler is told whether the load is trusted, then
    // decides, then reports the outcome as a navigation signal. Trust holds only for a load
    // attached just now or a repeated start of the same navigation.
    Reply operator()(const EngineNavigationStarting& nav) {
        auto ui = find_webview_ui_state_by_identity(event_.native_identity);
        auto pending = ui ? ui->pending_trusted_load : nullptr;
        const auto intent = pending ? classify_intent(*pending, nav) : Classified{};
        const bool trusted = intent.kind == IntentCase::NewlyAttached || intent.kind == IntentCase::SameNavigation;

        bool cancel = false;
        if (auto s = session()) cancel = decide_navigation_policy(*s, {nav.url, false, true, trusted});

        // The pending slot and the trusted load known by this token are given up together, so
        // neither outlives the other.
        const auto release = [&] {
            if (pending) pending->release(intent.token);
            cancel_trusted_load(event_.webtag, event_.native_identity, intent.token);
        };
        if (cancel) {
            // A refused foreign navigation leaves the trusted load waiting; one that goes ahead
            // ends it, in the switch below.
            if (intent.kind != IntentCase::None && intent.kind != IntentCase::AnotherNavigation) release();
            submit(NavigationSignal::Suppressed{nav.navigation_id});
            return cancel_if(true);
        }
        switch (intent.kind) {
            case IntentCase::SameNavigation: break;  // a redirect of the trusted load: already started
            case IntentCase::Dropped:
            case IntentCase::AnotherNavigation:
                release();
                submit(nav);
                break;
            case IntentCase::None: submit(nav); break;
            case IntentCase::NewlyAttached: {
                submit(nav);
                auto n = find_navigation_normalizer(event_.webtag);
                // Only the normaliser of this same web view may bind the load. If it is gone,
                // belongs to another web view or refuses the binding, the trusted load is
                // released.
                if (!n || n->native_identity() != event_.native_identity ||
                    !n->bind_trusted_load(nav.navigation_id, intent.token))
                    release();
                break;
            }
        }
        // Reached only by navigations that were not cancelled.
        if (auto host = webview_native_view_host(); host && ui) host->page_navigating(event_.webtag, ui->own_window);
        return {};
    }

    Reply operator()(const EngineFrameNavigationStarting& nav) {
        auto s = session();
        if (!s) return {};
        // Frames go through the same policy but are never marked trusted, and a refused one sends
        // no Suppressed signal.
        return cancel_if(decide_navigation_policy(*s, {nav.url, false, false, false}));
    }

    Reply operator()(const EngineContentLoading& loading) {
        clear_attached(loading.navigation_id);
        submit(loading);
        return {};
    }

    Reply operator()(const EngineNavigationCompleted& completed) {
        clear_attached(completed.navigation_id);
        submit(completed);
        return {};
    }

    Reply operator()(const EngineSourceChanged& source) {
        auto s = session();
        if (!s) return {};
        // Without a current generation there is no document to replace. With one, the reset and
        // the delegate call come before the new URL is submitted, so the end of the old document
        // is signalled ahead of it.
        if (source.is_new_document && current_document_generation(event_.native_identity)) {
            submit(NavigationSignal::Reset{});
            if (auto delegate = s->delegate()) delegate->on_document_replaced(event_.native_identity, source.url);
        }
        submit(NavigationSignal::SourceChanged{source.url});
        return {};
    }

    Reply operator()(const EngineHistoryChanged& history) {
        submit(history);
        return {};
    }

    Reply operator()(const EngineDocumentTitleChanged& title) {
        if (!title.title.empty()) submit(title);
        return {};
    }

    Reply operator()(const EngineFaviconChanged& favicon) {
        auto png = favicon.png;
        // An empty image counts as no icon.
        if (png && png->empty()) png.reset();
        submit(NavigationSignal::FaviconChanged{std::move(png)});
        return {};
    }

    Reply operator()(const EngineNewWindowRequested& request) {
        // The engine never opens a window of its own: without a handler the request is swallowed.
        Reply reply = handled_if(true);
        auto s = session();
        if (!s || intercept_url_callback(request.url)) return reply;
        // A handler that returns true has dealt with the URL; false hands it back to the engine in
        // navigate.
        if (auto handler = s->new_window_handler(); handler && !handler(request.url)) reply.navigate = request.url;
        return reply;
    }

    Reply operator()(const EngineDownloadStarting& download) {
        auto s = session();
        auto handler = s ? s->download_handler() : nullptr;
        if (!handler) {
            std::error_code ec;
            // With no handler to receive it, a file already saved is removed; the error_code
            // overload reports a failed removal without throwing.
            if (download.saved_path) std::filesystem::remove(*download.saved_path, ec);
            return {};  // the engine's own handling applies
        }
        DownloadRequest request;
        // A zero or negative total leaves the field at its default.
        if (download.total_bytes > 0) request.total_bytes = static_cast<std::uint64_t>(download.total_bytes);
        request.url = download.url;
        request.content_disposition = download.content_disposition;
        request.mime_type = download.mime_type;
        request.saved_path = download.saved_path;
        if (download.result_file_path) {
            // Only the last path component is passed on: /tmp/dl/report.pdf suggests report.pdf,
            // and a path ending in a slash suggests nothing.
            auto name = std::filesystem::path(*download.result_file_path).filename().string();
            if (!name.empty()) request.suggested_file_name = std::move(name);
        }
        handler(request);
        return cancel_if(true);
    }

    Reply operator()(const EngineFileChooserOpened& opened) {
        auto s = session();
        auto handler = s ? s->file_chooser_handler() : nullptr;
        if (!handler) {
            // The default result answers at once, so the chooser request is not left waiting.
            if (opened.answer) opened.answer(FileChooserResult{});
            return {};
        }
        handler(opened.request, opened.answer);
        return handled_if(true);
    }

    Reply operator()(const EngineAcceleratorKey& key) {
        if (!key.key_down) return {};
        auto host = webview_native_view_host();
        return handled_if(host && host->handle_accelerator_key(event_.webtag, key.virtual_key));
    }

    Reply operator()(const EngineNewWindowRefused&) {
        if (auto host = webview_native_view_host()) host->new_window_refused(event_.webtag);
        return {};
    }

    Reply operator()(const EngineContextMenuRequested& menu) {
        Reply reply;
        reply.menu = build_context_menu(menu.items, event_.webtag);
        return reply;
    }

    Reply operator()(const EngineContextMenuHostItemSelected&) {
        context_menu_host_item_selected(event_.webtag);
        return {};
    }

    Reply operator()(const EngineWebMessage& message) {
        report_engine_web_message(event_.webtag, event_.native_identity, message);
        return {};
    }

    Reply operator()(const EngineProcessFailed& failed) {
        // Failures of this kind leave the document state and the trusted load alone.
        if (failed.kind == EngineProcessFailure::Other) return {};
        if (auto ui = find_webview_ui_state_by_identity(event_.native_identity)) {
            // The failed process ends the trusted load. Taking it empties the slot, and its token
            // is cancelled whether the load was still awaiting a navigation or already attached to
            // one.
            auto intent = ui->pending_trusted_load->take();
            std::optional<std::uint64_t> token;
            if (auto* a = std::get_if<PendingTrustedLoad::Awaiting>(&intent)) token = a->token;
            if (auto* a = std::get_if<PendingTrustedLoad::Attached>(&intent)) token = a->token;
            if (token) cancel_trusted_load(event_.webtag, event_.native_identity, *token);
        }
        // Sent even when there is no current session left to tell.
        submit(NavigationSignal::Reset{});
        if (auto s = session())
            if (auto delegate = s->delegate()) delegate->on_renderer_terminated(event_.native_identity);
        return {};
    }

    Reply operator()(const EngineConsoleEvent& console) {
        auto line = convert_console_event(console.event_name, console.params_json);
        if (!line) return {};
        if (auto s = session())
            if (auto delegate = s->delegate()) delegate->on_console_message(line->level, line->text);
        return {};
    }

private:
    // The webtag's session when it is still the web view that reported.
    std::shared_ptr<WebViewSession> session() const {
        return find_current_webview_session(event_.webtag, event_.native_identity);
    }

    template <class S>
    void submit(S signal) const {
        submit_navigation_signal(event_.webtag, event_.native_identity, NavigationSignal{std::move(signal)});
    }

    void clear_attached(std::uint64_t navigation_id) const {
        if (auto ui = find_webview_ui_state_by_identity(event_.native_identity))
            ui->pending_trusted_load->clear_attached(navigation_id);
    }

    // A reference, so this object must not outlive the event; report_engine_event keeps both for
    // the length of the visit.
    const EngineEvent& event_;
};

}  // namespace

// Messages from a web view that is no longer current are dropped here, and only those of the main
// frame are logged.
void report_engine_web_message(std::string_view webtag, std::uint64_t native_identity, EngineWebMessage message) {
    auto s = find_current_webview_session(webtag, native_identity);
    if (!s) {
        if (!message.from_subframe)
            orvane::log::debug(kTargetEvents, "Dropping script message from stale Windows WebView ({})", webtag);
        return;
    }
    // The size limit is the first test of the queue: nothing reads the text before it.
    enqueue_web_message(s, std::move(message.message), message.from_subframe, std::move(message.source_uri));
}

EngineEventReply report_engine_event(EngineEvent event) {
    return std::visit(Handlers(event), event.record);
}

}  // namespace orvane::webview
