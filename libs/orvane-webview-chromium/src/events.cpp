// The browser's events of one web view, turned into the host's neutral records,
// and the requests the engine holds: navigation policy, documents loaded as
// HTML and the virtual origins of custom schemes.
#include "engine_state.h"

#include "document_scripts.h"
#include "page_menu.h"
#include "browser_limits.h"
#include "scheme_answer.h"
#include "virtual_origin.h"

#include <orvane/webview/session.h>
#include <orvane/webview/url_callbacks.h>

#include <orvane/base/base64url.h>
#include <orvane/base/text.h>
#include <orvane/log/logging.h>

#include <fmt/format.h>

namespace orvane::webview::chromium {
namespace {

using nlohmann::json;

std::string str(const json& obj, std::string_view key) {
    if (!obj.is_object()) return {};
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const json& member(const json& obj, std::string_view key) {
    // Leaked: events may still be read during static destruction.
    static const auto* null = new json;
    if (!obj.is_object()) return *null;
    auto it = obj.find(key);
    return it == obj.end() ? *null : *it;
}

bool is_main_frame(const View& view, std::string_view frame_id) { return frame_id == view.target_id; }

// "scheme://host[:port]" of a URL with an authority, or none.
std::optional<std::string> origin_of(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const auto end = url.find_first_of("/?#", colon + 3);
    const auto origin = url.substr(0, end);
    if (origin.size() == colon + 3) return std::nullopt;
    return std::string(origin);
}

// ---------------------------------------------------------------- held requests

void fail_request(View& view, const std::string& request_id, std::string_view reason = "Aborted") {
    view.call("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", reason}}, [](CdpResult r) {
        if (!r) orvane::log::debug(kLogTarget, "Fetch.failRequest: {}", r.error().message);
    });
}

void continue_request(View& view, const std::string& request_id) {
    view.call("Fetch.continueRequest", {{"requestId", request_id}}, [](CdpResult r) {
        if (!r) orvane::log::debug(kLogTarget, "Fetch.continueRequest: {}", r.error().message);
    });
}

void fulfill(View& view, const std::string& request_id, int status, std::string_view reason,
             const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body) {
    auto params = fulfill_params_text(request_id, status, reason, headers, body);
    view.call_text("Fetch.fulfillRequest", std::move(params), [](CdpResult r) {
        if (!r) orvane::log::warn(kLogTarget, "Fetch.fulfillRequest: {}", r.error().message);
    });
}

struct BodyProblem {
    bool too_large = false;
    std::string text;
};

// The body of a scheme response as bytes (of a stream, its first `length`
// bytes), or why it cannot be sent.
std::expected<std::string, BodyProblem> body_bytes(const SchemeResponse& response, std::uint64_t length) {
    if (const auto* text = std::get_if<std::string>(&response.body)) {
        if (text->size() > kMaxSchemeResponseBytes) return std::unexpected(BodyProblem{true, "response body is too large"});
        return *text;
    }
    const auto& stream = std::get<std::shared_ptr<FileRangeStream>>(response.body);
    if (!stream) return std::string();
    if (length > kMaxSchemeResponseBytes) return std::unexpected(BodyProblem{true, "response body is too large"});
    auto bytes = read_answer_body(*stream, length);
    if (!bytes) return std::unexpected(BodyProblem{false, "response body could not be read"});
    return std::move(*bytes);
}

// The request's content: its post data entries (base64) joined, else its post data.
std::string request_body(const json& request) {
    std::string body;
    if (const json& entries = member(request, "postDataEntries"); entries.is_array()) {
        for (const auto& entry : entries)
            if (auto bytes = orvane::base::base64_decode(str(entry, "bytes"))) body.append(bytes->begin(), bytes->end());
        return body;
    }
    return str(request, "postData");
}

void not_found(View& view, const std::string& request_id) {
    fulfill(view, request_id, 404, "Not Found", {{"content-type", "text/plain; charset=utf-8"}}, "Not Found");
}

// The headers of a document the view serves: its policy with them, when the
// view has one.
std::vector<std::pair<std::string, std::string>> with_document_policy(
    const View& view, std::vector<std::pair<std::string, std::string>> headers) {
    if (!view.document_policy) return headers;
    std::erase_if(headers, [](const auto& header) {
        return orvane::base::equals_ignore_ascii_case(header.first, "content-security-policy");
    });
    headers.emplace_back("content-security-policy", *view.document_policy);
    return headers;
}

void serve_scheme(View& view, const std::string& request_id, const json& request, const std::string& scheme_url,
                  bool document) {
    const std::string scheme = url_scheme(scheme_url);
    auto session = find_current_webview_session(view.webtag, view.native_identity);
    auto handler = session ? session->scheme_handler(scheme) : nullptr;
    if (!handler) return not_found(view, request_id);
    SchemeRequest scheme_request;
    scheme_request.method = str(request, "method");
    scheme_request.url = scheme_url;
    if (const auto& headers = member(request, "headers"); headers.is_object())
        for (const auto& [name, value] : headers.items())
            if (value.is_string()) scheme_request.headers.emplace_back(name, value.get<std::string>());
    scheme_request.body = request_body(request);
    std::optional<SchemeResponse> response;
    try {
        response = handler->handle(scheme_request);
    } catch (const std::exception& e) {
        orvane::log::error(kLogTarget, "custom scheme handler for {} failed: {}", scheme, e.what());
        fail_request(view, request_id);
        return;
    }
    // A request the handler does not answer is not found, never left held.
    if (!response) return not_found(view, request_id);
    if (response->status < 100 || response->status > 599) {
        orvane::log::warn(kLogTarget, "custom scheme handler for {} gave status {}", scheme, response->status);
        fail_request(view, request_id, "Failed");
        return;
    }
    auto headers = scheme_answer_headers(response->headers);
    if (document) headers = with_document_policy(view, std::move(headers));
    std::uint64_t length = 0;
    if (const auto* stream = std::get_if<std::shared_ptr<FileRangeStream>>(&response->body); stream && *stream) {
        StreamStat stat;
        (*stream)->stat(&stat, 0);
        length = bound_partial_answer(response->status, headers, stat.size, kSchemeChunkBytes);
    }
    auto body = body_bytes(*response, length);
    if (!body && body.error().too_large) {
        orvane::log::warn(kLogTarget, "custom scheme response for {} not sent: {}", scheme_url, body.error().text);
        fail_request(view, request_id, "Failed");
        return;
    }
    if (!body) {
        // An unreadable body file still answers with the handler's status and headers.
        orvane::log::warn("orvane_webview::windows::scheme", "Failed to open response body file: {}", body.error().text);
        body = std::string();
    }
    // The scheme's own pages write its addresses as a loaded document does.
    if (!view.options.registered_schemes.empty())
        virtual_addresses_in_answer(response->status, headers, *body, view.schemes);
    fulfill(view, request_id, response->status, reason_phrase(response->status), headers, *body);
}

// ---------------------------------------------------------------- ways out of an app page

// Whether a page going to `url` leaves the app: anything but its own schemes'
// addresses and the documents a page makes itself.
bool leaves_app(const View& view, std::string_view url) {
    if (from_virtual_url(url, view.schemes)) return false;
    const std::string scheme = url_scheme(url);
    return scheme != "data" && scheme != "blob" && scheme != "about";
}

// Whether an app page may leave now: a key, button or touch press in it came
// within kGestureLifetime and no way out used it yet, and the last way out
// went kWayOutInterval ago or more. Saying yes uses the press.
bool may_leave(View& view) {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    const auto pressed = view.gesture->load();
    if (pressed == 0 || pressed == view.gesture_spent) return false;
    if (now - Clock::time_point(Clock::duration(pressed)) > kGestureLifetime) return false;
    if (view.last_way_out && now - *view.last_way_out < kWayOutInterval) return false;
    view.gesture_spent = pressed;
    view.last_way_out = now;
    return true;
}

// A document's answer: a redirect to a URL a callback waits for goes to that
// callback and the load stops there (the browser would not load its scheme).
void on_response_paused(View& view, const json& params) {
    const std::string request_id = str(params, "requestId");
    const json& status = member(params, "responseStatusCode");
    if (status.is_number_integer() && status.get<int>() >= 300 && status.get<int>() < 400) {
        const json& headers = member(params, "responseHeaders");
        for (const auto& header : headers.is_array() ? headers : json::array()) {
            if (orvane::base::ascii_lower(str(header, "name")) != "location") continue;
            if (!intercept_url_callback(str(header, "value"))) break;
            if (is_main_frame(view, str(params, "frameId"))) view.starting_navigation.reset();
            fail_request(view, request_id);
            return;
        }
    }
    continue_request(view, request_id);
}

void on_request_paused(View& view, const json& params) {
    const std::string request_id = str(params, "requestId");
    if (params.contains("responseStatusCode") || params.contains("responseErrorReason")) {
        on_response_paused(view, params);
        return;
    }
    const json& request = member(params, "request");
    std::string url = str(request, "url");
    const std::string fragment = str(request, "urlFragment");
    const auto scheme_url = from_virtual_url(url, view.schemes);
    const std::string caller = scheme_url ? *scheme_url : url;

    const bool document = str(params, "resourceType") == "Document";
    if (document) {
        const std::string frame = str(params, "frameId");
        // What the page does of itself stays inside the app: only a press of
        // the user's lets one navigation out (the host opens it outside).
        const bool host_asked = is_main_frame(view, frame) && std::exchange(view.host_navigation, false);
        if (is_app_page(view) && !host_asked && leaves_app(view, url) && !may_leave(view)) {
            orvane::log::debug(kLogTarget, "kept a page's navigation to {} inside the app: no user gesture for it",
                              caller);
            if (is_main_frame(view, frame)) view.starting_navigation.reset();
            fail_request(view, request_id);
            return;
        }
        EngineEventReply reply;
        if (is_main_frame(view, frame)) {
            if (!view.starting_navigation) view.starting_navigation = navigation_id_for(view, "request:" + request_id);
            const auto navigation = *view.starting_navigation;
            view.started_reported.insert(navigation);
            reply = view.report(EngineNavigationStarting{navigation, caller + fragment});
        } else {
            reply = view.report(EngineFrameNavigationStarting{caller + fragment});
        }
        if (!view.alive()) return;
        if (reply.cancel) {
            if (is_main_frame(view, frame)) view.starting_navigation.reset();
            fail_request(view, request_id);
            return;
        }
    }
    if (auto doc = view.documents.find(document_key(url)); doc != view.documents.end()) {
        fulfill(view, request_id, 200, "OK",
                with_document_policy(view, {{"content-type", "text/html; charset=utf-8"}}), doc->second);
        return;
    }
    if (scheme_url) {
        serve_scheme(view, request_id, request, *scheme_url, document);
        return;
    }
    if (!document && refuses_local_subresources(view) && !url_host_is_public(url)) {
        orvane::log::warn(kLogTarget, "refused a page's request to a local address: {}", url);
        fail_request(view, request_id, "AddressUnreachable");
        return;
    }
    continue_request(view, request_id);
}

// ---------------------------------------------------------------- navigation

void refresh_history(const std::shared_ptr<View>& view) {
    view->call("Page.getNavigationHistory", json::object(), [weak = std::weak_ptr<View>(view)](CdpResult r) {
        auto view = weak.lock();
        if (!view || !view->alive() || !r) return;
        const int current = r->value("currentIndex", 0);
        const auto& entries = (*r)["entries"];
        if (!entries.is_array()) return;
        const int count = static_cast<int>(entries.size());
        const int first = count > 0 && entries.front().value("id", -2) == view->initial_history_entry ? 1 : 0;
        view->report(EngineHistoryChanged{current > first, current + 1 < count});
    });
}

NavigationFailureClass failure_class_of(std::string_view error) {
    if (error.find("NAME_NOT_RESOLVED") != std::string_view::npos ||
        error.find("NAME_RESOLUTION") != std::string_view::npos)
        return NavigationFailureClass::HostNotFound;
    if (error.find("TIMED_OUT") != std::string_view::npos) return NavigationFailureClass::TimedOut;
    if (error.find("CERT") != std::string_view::npos || error.find("SSL") != std::string_view::npos)
        return NavigationFailureClass::Certificate;
    if (error.find("CONNECTION") != std::string_view::npos || error.find("ADDRESS") != std::string_view::npos ||
        error.find("INTERNET_DISCONNECTED") != std::string_view::npos)
        return NavigationFailureClass::ConnectionFailed;
    return NavigationFailureClass::Other;
}

void on_frame_started_navigating(View& view, const json& params) {
    if (!is_main_frame(view, str(params, "frameId"))) return;
    const std::string type = str(params, "navigationType");
    if (type == "sameDocument" || type == "historySameDocument") return;
    view.starting_navigation = navigation_id_for(view, str(params, "loaderId"));
    // A load command is answered once its navigation is under way.
    if (view.load_reply) {
        view.load_reply->send(UnitResult{});
        view.load_reply.reset();
    }
}

void on_frame_navigated(const std::shared_ptr<View>& view, const json& params) {
    const json& frame = member(params, "frame");
    if (!is_main_frame(*view, str(frame, "id")) || frame.contains("parentId")) return;
    const std::string loader = str(frame, "loaderId");
    const auto navigation = navigation_id_for(*view, loader);
    // The navigation under way when the browser's loader had not been seen yet.
    if (view->starting_navigation && *view->starting_navigation != navigation &&
        view->started_reported.contains(*view->starting_navigation)) {
        view->navigation_ids[loader] = *view->starting_navigation;
    }
    const auto id = view->navigation_ids[loader];
    view->starting_navigation.reset();
    view->main_url = str(frame, "url") + str(frame, "urlFragment");
    view->main_context_id = 0;
    // The new document's title is its own, even when the last one had the same.
    view->title.clear();
    const std::string caller = view->caller_url(view->main_url);
    if (!view->started_reported.contains(id)) {
        view->started_reported.insert(id);
        view->report(EngineNavigationStarting{id, caller});
        if (!view->alive()) return;
    }
    if (const std::string unreachable = str(frame, "unreachableUrl"); !unreachable.empty()) {
        view->committed_navigation.reset();
        std::string error = std::exchange(view->navigation_error, {});
        if (error.empty()) error = "navigation failed";
        const auto failure_class = failure_class_of(error);
        view->report(EngineNavigationCompleted{
            id, NavigationFailed{std::move(error), view->caller_url(unreachable), failure_class}});
        return;
    }
    if (auto origin = origin_of(view->main_url)) view->origins.insert(*origin);
    view->committed_navigation = id;
    view->report(EngineContentLoading{id});
    if (!view->alive()) return;
    // The document came with its navigation: it replaces the old one through the
    // navigation's own commit, not as a document replacing a committed one.
    view->report(EngineSourceChanged{caller, false});
    if (!view->alive()) return;
    refresh_history(view);
}

void on_navigated_within_document(const std::shared_ptr<View>& view, const json& params) {
    if (!is_main_frame(*view, str(params, "frameId"))) return;
    view->main_url = str(params, "url");
    view->report(EngineSourceChanged{view->caller_url(view->main_url), false});
    if (view->alive()) refresh_history(view);
}

void on_frame_stopped_loading(View& view, const json& params) {
    if (!is_main_frame(view, str(params, "frameId")) || !view.committed_navigation) return;
    const auto id = *view.committed_navigation;
    view.committed_navigation.reset();
    view.report(EngineNavigationCompleted{id, NavigationSucceeded{view.caller_url(view.main_url)}});
}

// ---------------------------------------------------------------- console and messages

void on_console(View& view, const CdpEvent& event) {
    if (!view.capture_console) return;
    // Console events name the document's URLs, in their fields and in stack texts:
    // callers see the scheme's own.
    view.report(EngineConsoleEvent{
        event.method, caller_text(event.params.dump(-1, ' ', false, json::error_handler_t::replace), view.schemes)});
}

// The current document's title from its title world; an untitled document is
// titled by its address, as callers know it.
void on_title_reported(View& view, const json& params) {
    const json& context = member(params, "executionContextId");
    if (view.title_context_id == 0 || !context.is_number_integer() || context.get<int>() != view.title_context_id)
        return;
    std::string title = str(params, "payload");
    if (title.empty()) title = address_title(view.caller_url(view.main_url));
    if (title.empty() || title == view.title) return;
    view.title = title;
    view.report(EngineDocumentTitleChanged{std::move(title)});
}

void on_binding_called(View& view, const json& params) {
    if (str(params, "name") == kTitleBindingName) return on_title_reported(view, params);
    if (str(params, "name") == kMenuBindingName) return on_page_menu(view, params);
    if (str(params, "name") != kHostBindingName) return;
    const auto context = member(params, "executionContextId");
    // Only the default world of the main frame's current document speaks for the page.
    if (view.main_context_id == 0 || !context.is_number_integer() || context.get<int>() != view.main_context_id)
        return;
    std::string payload = str(params, "payload");
    std::optional<json> credit;
    if (view.link) {
        std::lock_guard lock(view.link->mutex);
        credit = view.link->count_message(view.main_context_id, payload);
    }
    view.report(EngineWebMessage{std::move(payload), view.caller_url(view.main_url), false});
    if (credit && view.alive()) view.call("Runtime.evaluate", std::move(*credit), [](CdpResult) {});
}

void on_context_created(View& view, const json& params) {
    const json& context = member(params, "context");
    const json& aux = member(context, "auxData");
    if (str(context, "name") == kTitleWorldName && is_main_frame(view, str(aux, "frameId"))) {
        if (const json& id = member(context, "id"); id.is_number_integer()) view.title_context_id = id.get<int>();
        return;
    }
    const json& is_default = member(aux, "isDefault");
    if (!is_default.is_boolean() || !is_default.get<bool>() || !is_main_frame(view, str(aux, "frameId"))) return;
    if (const json& id = member(context, "id"); id.is_number_integer()) view.main_context_id = id.get<int>();
}

// A page asked for a new window: the engine never opens one (the browser's own
// target is closed as it appears); the host decides, and may have the URL loaded here.
void on_window_open(const std::shared_ptr<View>& view, const json& params) {
    const std::string url = str(params, "url");
    // Every window an app page asks for goes to the desktop: one per press of the user's.
    // Any other page opens one window per activation of its user's, as a
    // popup blocker has it: the engine consumes the activation with each open
    // and says so in userGesture, so a page that loops gets nothing.
    const json& gesture = member(params, "userGesture");
    const bool activated = is_app_page(*view) ? may_leave(*view) : gesture.is_boolean() && gesture.get<bool>();
    if (!activated) {
        orvane::log::debug(kLogTarget, "refused a page's window for {}: no user gesture for it", view->caller_url(url));
        // A browser's popup blocker says so; an app page's window goes to the desktop, so it has none.
        if (!is_app_page(*view)) view->report(EngineNewWindowRefused{view->caller_url(url)});
        return;
    }
    auto reply = view->report(EngineNewWindowRequested{view->caller_url(url)});
    if (!view->alive() || !reply.navigate) return;
    auto target = to_virtual_url(*reply.navigate, view->schemes);
    if (target && !*target) return;
    view->documents.clear();
    view->call("Page.navigate", {{"url", target ? **target : *reply.navigate}}, [](CdpResult r) {
        if (!r) orvane::log::debug(kLogTarget, "navigating to a refused window's URL: {}", r.error().message);
    });
}

// One Network event of a capturing view; a fetch it asks for is issued after the
// store is unlocked, and its answer kept when it comes.
void on_network_event(const std::shared_ptr<View>& view, const CdpEvent& event) {
    auto fetch = view->capture->on_event(event.method, event.params,
                                         [&](std::string_view url) { return view->caller_url(url); });
    if (!fetch) return;
    view->call(fetch->method, {{"requestId", fetch->request_id}},
               [store = view->capture, fetch = *fetch](CdpResult r) {
                   if (r) store->on_fetched(fetch, *r);
               });
}

// The page began a drag that the browser leaves to us (a browser display):
// its items go to the view's sinks, which carry it to the person's display.
void on_drag_intercepted(View& view, const json& params) {
    const json& data = member(params, "data");
    ScreencastDrag drag;
    if (const json& mask = member(data, "dragOperationsMask"); mask.is_number_unsigned())
        drag.operations = mask.get<std::uint32_t>();
    if (const json& items = member(data, "items"); items.is_array()) {
        for (const json& item : items) {
            if (drag.items.size() == kMaxDragItems) break;
            const json& mime = member(item, "mimeType");
            const json& text = member(item, "data");
            if (mime.is_string() && text.is_string()) drag.items.emplace_back(mime.get<std::string>(), text.get<std::string>());
        }
    }
    for (const auto& sink : view.screencasts) sink->drag(drag);
}

void on_dialog(View& view, const json& params) {
    // Nobody can see a dialog here; an unanswered one would stop the page.
    const std::string type = str(params, "type");
    const bool accept = type == "alert" || type == "beforeunload";
    view.call("Page.handleJavaScriptDialog", {{"accept", accept}}, [](CdpResult) {});
}

// The input's own attributes, which the event does not carry.
constexpr std::string_view kFileInputAttributes =
    "function() { return { accept: this.accept || '', directory: !!this.webkitdirectory, "
    "capture: this.hasAttribute('capture') }; }";

// Sets the chosen files on the input that asked; a cancellation or a failure
// leaves the input as it was. Only path entries can be set on a file input.
void answer_file_chooser(const std::weak_ptr<View>& weak, int backend_node_id, FileChooserResult result) {
    if (result.kind != FileChooserResult::Kind::Selected) return;
    json files = json::array();
    for (const auto& entry : result.entries)
        if (entry.path) files.push_back(*entry.path);
    if (files.empty()) return;
    run_on_ui_thread([weak, backend_node_id, files = std::move(files)]() mutable {
        auto view = weak.lock();
        if (!view || !view->alive()) return;
        view->call("DOM.setFileInputFiles", {{"files", std::move(files)}, {"backendNodeId", backend_node_id}},
                   [webtag = view->webtag](CdpResult r) {
                       if (!r) orvane::log::warn(kLogTarget, "setting chosen files of {} failed: {}", webtag, r.error().message);
                   });
    });
}

void on_file_chooser_opened(const std::shared_ptr<View>& view, const json& params) {
    const json& node = member(params, "backendNodeId");
    if (!node.is_number_integer()) return;
    const int backend_node_id = node.get<int>();
    FileChooserRequest request;
    request.allow_multiple = str(params, "mode") == "selectMultiple";
    if (!view->main_url.empty()) request.source_page_url = view->caller_url(view->main_url);
    const std::weak_ptr<View> weak = view;
    // The attributes are read first; a node that cannot be read is asked of as a plain file input.
    auto report = [weak, backend_node_id](FileChooserRequest request) {
        auto view = weak.lock();
        if (!view || !view->alive()) return;
        view->report(EngineFileChooserOpened{std::move(request), [weak, backend_node_id](FileChooserResult result) {
                                                 answer_file_chooser(weak, backend_node_id, std::move(result));
                                             }});
    };
    view->call("DOM.resolveNode", {{"backendNodeId", backend_node_id}},
               [weak, request, report](CdpResult resolved) mutable {
                   auto view = weak.lock();
                   if (!view) return;
                   const std::string object = resolved ? str(member(*resolved, "object"), "objectId") : std::string();
                   if (object.empty()) return report(std::move(request));
                   view->call("Runtime.callFunctionOn",
                              {{"objectId", object}, {"functionDeclaration", kFileInputAttributes}, {"returnByValue", true}},
                              [request, report](CdpResult read) mutable {
                                  const json& value = read ? member(member(*read, "result"), "value") : json();
                                  if (value.is_object()) {
                                      if (auto accept = str(value, "accept"); !accept.empty())
                                          request.accept_types.push_back(std::move(accept));
                                      request.allow_directories = value.value("directory", false);
                                      request.capture = value.value("capture", false);
                                  }
                                  report(std::move(request));
                              });
               });
}

}  // namespace

namespace {

void handle_request_paused(View& view, const json& params) {
    try {
        on_request_paused(view, params);
    } catch (const std::exception& e) {
        orvane::log::error(kLogTarget, "held request of {} failed: {}", view.webtag, e.what());
        fail_request(view, str(params, "requestId"));
    }
}

}  // namespace

void release_requests_before_setup(View& view, bool serve) {
    for (const auto& params : std::exchange(view.requests_before_setup, {})) {
        if (serve && view.alive()) handle_request_paused(view, params);
        else fail_request(view, str(params, "requestId"));
    }
}

void handle_session_event(const std::shared_ptr<View>& view, const CdpEvent& event) {
    if (!view->alive()) {
        if (event.method == "Fetch.requestPaused") fail_request(*view, str(event.params, "requestId"));
        return;
    }
    const auto& m = event.method;
    const auto& p = event.params;
    if (m == "Fetch.requestPaused") {
        if (view->setup_pending) view->requests_before_setup.push_back(p);
        else handle_request_paused(*view, p);
    } else if (m == "Runtime.bindingCalled") {
        on_binding_called(*view, p);
    } else if (m == "Runtime.executionContextCreated") {
        on_context_created(*view, p);
    } else if (m == "Runtime.executionContextDestroyed") {
        if (const json& id = member(p, "executionContextId"); id.is_number_integer()) {
            if (id.get<int>() == view->main_context_id) view->main_context_id = 0;
            if (id.get<int>() == view->title_context_id) view->title_context_id = 0;
        }
    } else if (m == "Runtime.executionContextsCleared") {
        view->main_context_id = 0;
        view->title_context_id = 0;
    } else if (m == "Runtime.consoleAPICalled" || m == "Runtime.exceptionThrown" || m == "Log.entryAdded") {
        on_console(*view, event);
    } else if (m == "Page.frameRequestedNavigation") {
        // A script's navigation to a scheme no request is made for (http and
        // https ones reach the held document request instead).
        const std::string url = str(p, "url");
        const std::string scheme = url_scheme(url);
        if (scheme != "http" && scheme != "https") (void)intercept_url_callback(url);
    } else if (m == "Page.frameStartedNavigating") {
        on_frame_started_navigating(*view, p);
    } else if (m == "Page.frameNavigated") {
        on_frame_navigated(view, p);
        if (view->alive()) resume_screencast(view);
    } else if (m == "Page.navigatedWithinDocument") {
        on_navigated_within_document(view, p);
    } else if (m == "Page.frameStoppedLoading") {
        on_frame_stopped_loading(*view, p);
        if (is_main_frame(*view, str(p, "frameId"))) {
            renew_device_metrics(*view);
            ask_pending_screenshots_again(*view);
            resume_screencast(view);
        }
    } else if (m.starts_with("Network.")) {
        if (view->capturing) on_network_event(view, event);
    } else if (m == "Page.screencastFrame") {
        deliver_screencast_frame(*view, event.params);
    } else if (m == "Page.windowOpen") {
        on_window_open(view, p);
    } else if (m == "Page.fileChooserOpened") {
        on_file_chooser_opened(view, p);
    } else if (m == "Page.javascriptDialogOpening") {
        on_dialog(*view, p);
    } else if (m == "Input.dragIntercepted") {
        on_drag_intercepted(*view, p);
    } else if (m == "Inspector.targetCrashed") {
        view->main_context_id = 0;
        view->title_context_id = 0;
        view->report(EngineProcessFailed{EngineProcessFailure::RenderProcessExited});
    }
}

std::filesystem::path page_download_folder(const Environment& env) { return env.folder / "page-downloads"; }

json download_behavior(const Environment& env, const std::string& browser_context_id) {
    std::error_code ec;
    std::filesystem::create_directories(page_download_folder(env), ec);
    json params{{"behavior", "allowAndName"}, {"downloadPath", page_download_folder(env).string()}, {"eventsEnabled", true}};
    if (!browser_context_id.empty()) params["browserContextId"] = browser_context_id;
    return params;
}

void handle_download_event(const std::shared_ptr<Environment>& env, const CdpEvent& event) {
    const std::string guid = str(event.params, "guid");
    if (guid.empty() || !env->cdp) return;
    const auto staged = page_download_folder(*env) / guid;
    if (event.method == "Browser.downloadProgress") {
        const std::string state = str(event.params, "state");
        if (state != "completed" && state != "canceled") return;
        const auto found = env->page_downloads.find(guid);
        auto view = found != env->page_downloads.end() ? found->second.view.lock() : nullptr;
        if (state == "completed" && view && view->alive()) {
            EngineDownloadStarting download;
            download.url = found->second.url;
            if (!found->second.suggested_name.empty()) download.result_file_path = found->second.suggested_name;
            download.total_bytes = event.params.value("totalBytes", std::int64_t{0});
            download.saved_path = staged.string();
            view->report(std::move(download));
        } else {
            // Nobody takes it: a cancelled one, or one that finished before its cancel reached the browser.
            std::error_code ec;
            std::filesystem::remove(staged, ec);
        }
        if (found != env->page_downloads.end()) env->page_downloads.erase(found);
        return;
    }
    const std::string url = str(event.params, "url");
    const std::string name = str(event.params, "suggestedFilename");
    auto view = env->view_for_target(str(event.params, "frameId"));  // a main frame's id is its target's
    const bool page_made = url.starts_with("blob:") || url.starts_with("data:");
    if (view && view->alive() && page_made && view->options.has_download_handler) {
        env->page_downloads[guid] = Environment::PageDownload{view, view->caller_url(url), name};
        return;
    }
    // The browser downloads nothing else itself: the host is told, and fetches it its own way.
    std::set<std::string> contexts{std::string()};
    if (view) contexts = {view->browser_context_id};
    else
        for (const auto& [target, weak] : env->by_target)
            if (auto other = weak.lock()) contexts.insert(other->browser_context_id);
    for (const auto& context : contexts) {
        json params{{"guid", guid}};
        if (!context.empty()) params["browserContextId"] = context;
        env->cdp->notify("Browser.cancelDownload", std::move(params), "");
    }
    if (!view || !view->alive()) return;
    EngineDownloadStarting download;
    download.url = view->caller_url(url);
    if (!name.empty()) download.result_file_path = name;
    view->report(std::move(download));
}

void handle_browser_gone(const std::shared_ptr<View>& view) {
    if (view->lane) view->lane->close();
    if (view->closed) return;
    fail_held_commands(*view, WebViewError::web_view("browser process exited"));
    if (view->load_reply) {
        view->load_reply->send(std::unexpected(WebViewError::web_view("Navigate failed: browser process exited")));
        view->load_reply.reset();
    }
    view->main_context_id = 0;
    view->publish_link();
    view->report(EngineProcessFailed{EngineProcessFailure::BrowserProcessExited});
}

}  // namespace orvane::webview::chromium
