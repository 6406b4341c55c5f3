#include "cdp_connection.h"

#include <orvane/webview/ui_thread.h>

#include <fmt/format.h>

#include <vector>

namespace orvane::webview::chromium {
namespace {

constexpr int kGoneCode = -1;

void fail_later(CdpHandler handler, std::string why) {
    run_on_ui_thread([handler = std::move(handler), why = std::move(why)]() mutable {
        handler(std::unexpected(CdpError{kGoneCode, std::move(why)}));
    });
}

}  // namespace

std::string to_string(const CdpError& error) { return error.message; }

std::shared_ptr<CdpConnection> CdpConnection::start(const LaunchedProcess& process, Callbacks callbacks) {
    std::shared_ptr<CdpConnection> connection(new CdpConnection());
    connection->pid_ = process.pid;
    connection->callbacks_ = std::move(callbacks);
    std::weak_ptr<CdpConnection> weak = connection;
    PipeSink sink;
    sink.message = [weak](nlohmann::json message) {
        if (auto c = weak.lock()) c->on_message(std::move(message));
    };
    sink.closed = [weak] {
        if (auto c = weak.lock()) c->on_closed();
    };
    connection->pipe_ = std::make_unique<CdpPipe>(process.pid, process.command_fd, process.event_fd, std::move(sink));
    return connection;
}

CdpConnection::~CdpConnection() = default;

void CdpConnection::call(std::string_view method, nlohmann::json params, std::string_view session_id,
                         CdpHandler handler) {
    if (closed_) {
        fail_later(std::move(handler), "browser process exited");
        return;
    }
    const std::uint64_t id = next_id_++;
    nlohmann::json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session_id.empty()) message["sessionId"] = session_id;
    pending_.emplace(id, Pending{std::string(session_id), std::move(handler)});
    pipe_->send(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void CdpConnection::notify(std::string_view method, nlohmann::json params, std::string_view session_id) {
    call(method, std::move(params), session_id, [](CdpResult) {});
}

void CdpConnection::fail_session(std::string_view session_id, std::string_view why) {
    std::vector<CdpHandler> failed;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.session_id == session_id) {
            failed.push_back(std::move(it->second.handler));
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& h : failed) fail_later(std::move(h), std::string(why));
}

void CdpConnection::kill() { pipe_->kill(); }

void CdpConnection::on_message(nlohmann::json message) {
    auto self = shared_from_this();  // a handler may drop the last outside reference
    if (auto id = message.find("id"); id != message.end() && id->is_number_unsigned()) {
        auto it = pending_.find(id->get<std::uint64_t>());
        if (it == pending_.end()) return;
        CdpHandler handler = std::move(it->second.handler);
        pending_.erase(it);
        if (auto error = message.find("error"); error != message.end() && error->is_object()) {
            CdpError e;
            if (auto code = error->find("code"); code != error->end() && code->is_number_integer())
                e.code = code->get<int>();
            if (auto text = error->find("message"); text != error->end() && text->is_string())
                e.message = text->get<std::string>();
            if (auto data = error->find("data"); data != error->end() && data->is_string())
                e.message += fmt::format(" ({})", data->get<std::string>());
            handler(std::unexpected(std::move(e)));
            return;
        }
        auto result = message.find("result");
        handler(result != message.end() ? std::move(*result) : nlohmann::json::object());
        return;
    }
    auto method = message.find("method");
    if (method == message.end() || !method->is_string()) return;
    CdpEvent event;
    event.method = method->get<std::string>();
    if (auto s = message.find("sessionId"); s != message.end() && s->is_string()) event.session_id = s->get<std::string>();
    if (auto p = message.find("params"); p != message.end()) event.params = std::move(*p);
    if (!event.params.is_object()) event.params = nlohmann::json::object();
    if (callbacks_.event) callbacks_.event(event);
}

void CdpConnection::on_closed() {
    if (closed_) return;
    auto self = shared_from_this();
    closed_ = true;
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [id, p] : pending) p.handler(std::unexpected(CdpError{kGoneCode, "browser process exited"}));
    if (callbacks_.closed) callbacks_.closed();
}

}  // namespace orvane::webview::chromium
