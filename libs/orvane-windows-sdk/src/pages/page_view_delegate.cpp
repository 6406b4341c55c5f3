/*
 * Translates the web-view host's callbacks into calls on the page delegate. Navigation events
 * become page load events, web messages travel with their frame, source address and document
 * generation, and a renderer loss is passed on just for the view last attached. attach has to
 * follow the creation of the view, because until then a renderer loss finds no view to report. The
 * mutex guards the attached view and its identity, not the calls into the page.
 */
#include "pages/page_view_delegate.h"

#include <string>
#include <utility>
#include <variant>

#include "orvane/ovapp/core/page_instance.h"

namespace orvane::windows {
namespace {

using ovapp::bridge::LoadErrorKind;
using ovapp::bridge::PageLoadEvent;

LoadErrorKind error_kind(webview::NavigationFailureClass failure) {
    switch (failure) {
    case webview::NavigationFailureClass::HostNotFound:
        return LoadErrorKind::Dns;
    case webview::NavigationFailureClass::ConnectionFailed:
        return LoadErrorKind::Network;
    case webview::NavigationFailureClass::TimedOut:
        return LoadErrorKind::Timeout;
    case webview::NavigationFailureClass::Certificate:
        return LoadErrorKind::Security;
    case webview::NavigationFailureClass::Other:
        // Other shares the final return, which also covers a value outside the enumerators.
        break;
    }
    return LoadErrorKind::Unknown;
}

// Inherits each lambda's call operator, so std::visit picks the branch by the alternative's type;
// an event alternative without a lambda fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

PageLoadEvent page_load_event(const webview::NavigationEvent& event) {
    using E = webview::NavigationEvent;
    return std::visit(
        Overloaded{
            [](const E::Started& e) { return PageLoadEvent{PageLoadEvent::Kind::Started, e.url, {}, LoadErrorKind::Unknown, e.identity}; },
            [](const E::Finished& e) {
                return PageLoadEvent{PageLoadEvent::Kind::Finished, e.url, {}, LoadErrorKind::Unknown, e.identity};
            },
            [](const E::Failed& e) {
                // A failure may carry no URL; the page then gets an empty string.
                return PageLoadEvent{PageLoadEvent::Kind::Failed, e.url.value_or(std::string()), e.message,
                                     error_kind(e.failure_class), e.identity};
            },
            [](const E::Ended& e) { return PageLoadEvent{PageLoadEvent::Kind::Ended, {}, {}, LoadErrorKind::Unknown, e.identity}; },
        },
        event.event);
}

PageViewDelegate::PageViewDelegate(std::shared_ptr<ovapp::PageInstance> page) : page_(std::move(page)) {}

void PageViewDelegate::attach(const std::shared_ptr<ovapp::PageWebView>& view, std::uint64_t native_identity) {
    std::lock_guard lock(mutex_);
    // Stored weakly, so this delegate does not keep the view alive.
    view_ = view;
    native_identity_ = native_identity;
}

void PageViewDelegate::on_navigation_event(const webview::NavigationEvent& event) {
    page_.on_page_load_event(page_load_event(event));
}

void PageViewDelegate::on_renderer_terminated(std::uint64_t native_identity) {
    std::shared_ptr<ovapp::PageWebView> view;
    {
        std::lock_guard lock(mutex_);
        // A report for another view, such as one replaced by a later attach, stops here.
        if (native_identity != native_identity_) return;
        view = view_.lock();
    }
    // Called after the lock is released, so page code that comes back into this delegate cannot
    // deadlock on the mutex.
    if (view) page_.on_renderer_terminated(view.get());
}

void PageViewDelegate::on_web_message(const webview::WebMessage& message) {
    page_.on_web_message(message.message,
                         {!message.from_subframe, message.source.uri, message.document_generation});
}

bool PageViewDelegate::take_web_message_now(const webview::WebMessage& message) {
    return page_.take_web_message_now(message.message,
                                      {!message.from_subframe, message.source.uri, message.document_generation});
}

void PageViewDelegate::on_native_component_message(std::string_view payload) {
    page_.forward_native_component_message(std::string(payload));
}

void PageViewDelegate::on_console_message(std::uint8_t level, std::string_view text) {
    page_.on_console_line(level, text);
}

}  // namespace orvane::windows
