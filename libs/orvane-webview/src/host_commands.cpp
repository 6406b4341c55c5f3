#include "host_commands.h"

#include <orvane/webview/composition.h>
#include <orvane/webview/native_view_host.h>
#include <orvane/webview/navigation_normalizer.h>

namespace orvane::webview {
namespace {

void post_document_message(WebViewUiState& state, command::PostDocumentMessage& post) {
    UnitResult result = std::unexpected(WebViewError::web_view("document-bound message target is no longer current"));
    auto normalizer = find_navigation_normalizer(state.webtag);
    if (normalizer && normalizer->native_identity() == state.native_identity && post.target && state.controller) {
        // Held through delivery, so the document cannot be replaced in between.
        auto locked = normalizer->lock();
        if (locked->document_generation == post.document_generation)
            result = post.target->deliver(post.message, *state.controller);
    }
    post.reply.send(std::move(result));
}

void follow_trusted_load(WebViewUiState& state, command::LoadTrustedData& load) {
    auto pending = state.pending_trusted_load;
    const auto token = load.token;
    if (auto previous = pending->begin(load.document_url.value_or(load.base_url), token); previous && *previous != token)
        cancel_trusted_load(state.webtag, state.native_identity, *previous);

    // The engine answers through a relay, so a failed navigation can release the intent.
    auto [relay_tx, relay_rx] = messaging::oneshot<UnitResult>();
    auto relay = std::make_shared<messaging::OneshotReceiver<UnitResult>>(std::move(relay_rx));
    auto waker = [relay, reply = std::move(load.reply), pending, webtag = state.webtag,
                  native_identity = state.native_identity, token](messaging::RecvResult<UnitResult> answer) mutable {
        if (!answer || !answer->has_value()) {
            pending->release(token);
            cancel_trusted_load(webtag, native_identity, token);
        }
        if (answer) reply.send(std::move(*answer));
    };
    (void)relay->arm_waker(std::move(waker));  // nothing was sent yet: it stays armed
    load.reply = std::move(relay_tx);
}

bool parent_may_take_webviews(WindowHandle window) {
    auto host = webview_native_view_host();
    return !host || host->is_parent_usable(window);
}

// A failed composition step is the command's reply; the engine never sees it.
template <class Reply>
bool replied_failure(Reply& reply, UnitResult result) {
    if (result) return false;
    reply.send(std::unexpected(std::move(result.error())));
    return true;
}

// The window side of the placement commands of a composition-hosted web view.
// The engine still carries out a command whose window side succeeded.
bool compose(WebViewUiState& state, WebViewCommand& command) {
    auto hosting = composition_hosting();
    if (!hosting) return false;
    CompositionTarget target{state.native_identity, state.webtag, {state.queue, state.ui_key},
                             state.parent ? state.parent->get() : WindowHandle::Null};
    if (!hosting->hosts(target)) return false;
    if (auto* c = std::get_if<command::SetBounds>(&command))
        return replied_failure(c->reply, hosting->update_bounds(target, c->bounds, c->corners));
    if (auto* c = std::get_if<command::SetVisible>(&command))
        return replied_failure(c->reply, hosting->set_visible(target, c->visible));
    if (auto* c = std::get_if<command::Show>(&command)) return replied_failure(c->reply, hosting->show_surface(target));
    if (auto* c = std::get_if<command::SetParent>(&command)) {
        // A retiring parent is refused by the engine; the surface stays where it is.
        if (!parent_may_take_webviews(c->parent)) return false;
        return replied_failure(c->reply, hosting->reparent(target, c->parent));
    }
    if (auto* c = std::get_if<command::Park>(&command)) {
        if (target.parent != c->expected_parent || !parent_may_take_webviews(c->parking_parent)) return false;
        if (replied_failure(c->reply, hosting->set_visible(target, false))) return true;
        return replied_failure(c->reply, hosting->reparent(target, c->parking_parent));
    }
    return false;
}

}  // namespace

bool execute_on_host(WebViewUiState& state, WebViewCommand& command) {
    if (auto* post = std::get_if<command::PostDocumentMessage>(&command)) {
        post_document_message(state, *post);
        return true;
    }
    if (auto* load = std::get_if<command::LoadTrustedData>(&command)) follow_trusted_load(state, *load);
    return compose(state, command);
}

}  // namespace orvane::webview
