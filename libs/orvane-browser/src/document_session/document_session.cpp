#include "orvane/browser/document_session.h"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "orvane/base/base64url.h"

namespace orvane::browser {

std::shared_ptr<WorkToken> DocumentWork::admit() {
    std::lock_guard lock(mutex_);
    if (closed_) return nullptr;
    std::erase_if(tokens_, [](const std::weak_ptr<WorkToken>& t) {
        auto token = t.lock();
        return !token || !token->live();
    });
    auto token = std::make_shared<WorkToken>();
    tokens_.push_back(token);
    return token;
}

void DocumentWork::close() {
    std::vector<std::weak_ptr<WorkToken>> tokens;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        tokens.swap(tokens_);
    }
    for (auto& weak : tokens)
        if (auto token = weak.lock()) (void)token->revoke();
}

bool DocumentWork::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::string_view to_string(DocumentSlot::State state) {
    switch (state) {
        case DocumentSlot::State::Prepared: return "prepared";
        case DocumentSlot::State::Pending: return "pending";
        case DocumentSlot::State::Bound: return "bound";
        case DocumentSlot::State::Revoked: return "revoked";
    }
    return "revoked";
}

CancelHandle BrowserDocumentTable::revoke(DocumentSlot& slot) {
    if (slot.state == DocumentSlot::State::Revoked) return nullptr;
    slot.state = DocumentSlot::State::Revoked;
    slot.binding.reset();
    slot.work->close();
    return std::exchange(slot.session, nullptr);
}

CancelHandle BrowserDocumentTable::put_prepared(std::uint64_t view, DocumentSlot slot) {
    slot.state = DocumentSlot::State::Prepared;
    slot.navigation_id.reset();
    std::lock_guard lock(mutex_);
    CancelHandle replaced;
    if (auto found = slots_.find(view); found != slots_.end()) replaced = revoke(found->second);
    slots_.insert_or_assign(view, std::move(slot));
    return replaced;
}

BrowserDocumentTable::Started BrowserDocumentTable::navigation_started(std::uint64_t view,
                                                                      std::uint64_t navigation_id) {
    std::lock_guard lock(mutex_);
    const auto found = slots_.find(view);
    if (found == slots_.end()) return {};
    auto& slot = found->second;
    if (slot.state == DocumentSlot::State::Prepared &&
        (!slot.navigation_id || *slot.navigation_id == navigation_id)) {
        slot.navigation_id = navigation_id;
        return {true, nullptr};
    }
    return {false, revoke(slot)};
}

CancelHandle BrowserDocumentTable::revoke_navigation(std::uint64_t view, std::uint64_t navigation_id) {
    std::lock_guard lock(mutex_);
    const auto found = slots_.find(view);
    if (found == slots_.end() || found->second.navigation_id != navigation_id) return nullptr;
    return revoke(found->second);
}

CancelHandle BrowserDocumentTable::remove(std::uint64_t view) {
    std::lock_guard lock(mutex_);
    const auto found = slots_.find(view);
    if (found == slots_.end()) return nullptr;
    auto session = revoke(found->second);
    slots_.erase(found);
    return session;
}

bool BrowserDocumentTable::commit(std::uint64_t view, TabGeneration pair, std::uint64_t intent,
                                  std::uint64_t navigation_id, std::uint64_t document_generation) {
    std::lock_guard lock(mutex_);
    const auto found = slots_.find(view);
    if (found == slots_.end()) return false;
    auto& slot = found->second;
    if (slot.state != DocumentSlot::State::Prepared || slot.pair != pair || slot.intent != intent ||
        slot.navigation_id != navigation_id)
        return false;
    slot.state = DocumentSlot::State::Pending;
    slot.document_generation = document_generation;
    return true;
}

bool BrowserDocumentTable::rollback(std::uint64_t view, TabGeneration pair, std::uint64_t intent) {
    std::lock_guard lock(mutex_);
    const auto found = slots_.find(view);
    if (found == slots_.end()) return false;
    auto& slot = found->second;
    if (slot.state != DocumentSlot::State::Prepared || slot.pair != pair || slot.intent != intent) return false;
    // A prepared slot has no bridge session yet.
    (void)revoke(slot);
    return true;
}

bool BrowserDocumentTable::bind(std::uint64_t view, std::uint64_t document_generation, std::string bridge_session_id,
                                CancelHandle session) {
    std::lock_guard lock(mutex_);
    const auto found = slots_.find(view);
    if (found == slots_.end()) return false;
    auto& slot = found->second;
    if (slot.state != DocumentSlot::State::Pending || slot.document_generation != document_generation) return false;
    slot.state = DocumentSlot::State::Bound;
    slot.bridge_session_id = std::move(bridge_session_id);
    slot.session = std::move(session);
    return true;
}

std::optional<DocumentSlot> BrowserDocumentTable::slot(std::uint64_t view) const {
    std::lock_guard lock(mutex_);
    const auto found = slots_.find(view);
    if (found == slots_.end()) return std::nullopt;
    return found->second;
}

std::size_t BrowserDocumentTable::size() const {
    std::lock_guard lock(mutex_);
    return slots_.size();
}

namespace {

std::atomic<std::uint64_t> g_trusted_intents{1};

const char* const kPrepareFailed =
    "failed to prepare trusted browser document: secure random generation for control document bootstrap failed";

}  // namespace

std::optional<std::uint64_t> next_trusted_load_intent() {
    auto current = g_trusted_intents.load();
    do {
        if (current == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    } while (!g_trusted_intents.compare_exchange_weak(current, current + 1));
    return current;
}

std::string encode_control_credential(std::span<const unsigned char> bytes) {
    return base::base64url_encode(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

std::expected<void, ovapp::OvAppError> load_trusted_document(TrustedLoadHost& host, BrowserDocumentTable& table,
                                                             const TrustedLoadRequest& request) {
    using ovapp::OvAppError;
    const auto& path = request.tab_page_path;

    auto home = host.browser_home_page_path();
    if (!home) return std::unexpected(home.error());
    const auto route = resolve_internal_url(request.url);
    if (route.kind == InternalRoute::Kind::Unregistered)
        return std::unexpected(
            OvAppError::resource_not_found("browser internal route not registered for url: " + request.url));
    const std::string page_path = route.kind == InternalRoute::Kind::NewTab ? *home : route.page_path;

    auto query = host.open_tab_page(path);
    if (!query) return std::unexpected(query.error());

    const auto intent = next_trusted_load_intent();
    if (!intent || !host.reserve_intent(request.webtag, request.view, *intent))
        return std::unexpected(OvAppError::web_view("trusted data load requires a live matching WebView lifecycle"));
    const auto cancel_intent = [&] { host.cancel_intent(request.webtag, request.view, *intent); };

    std::array<unsigned char, 16> id_bytes{};
    std::array<unsigned char, 32> secret_bytes{};
    if (!host.platform_live() || !host.random_bytes(id_bytes) || !host.random_bytes(secret_bytes)) {
        cancel_intent();
        return std::unexpected(OvAppError::invalid_parameter(kPrepareFailed));
    }
    ovapp::ControlDocumentBinding credentials{encode_control_credential(secret_bytes),
                                              encode_control_credential(id_bytes)};
    auto binding = ovapp::bridge::BridgeBinding::make(credentials.public_session_id, credentials.secret);
    if (!binding) {
        cancel_intent();
        return std::unexpected(OvAppError::invalid_parameter(kPrepareFailed));
    }

    DocumentSlot prepared;
    prepared.binding = std::move(binding);
    prepared.route = route;
    prepared.page_path = page_path;
    prepared.pair = request.pair;
    prepared.intent = *intent;
    if (auto replaced = table.put_prepared(request.view, std::move(prepared)))
        host.cancel_bridge_session(path, replaced);

    const auto fail = [&](OvAppError error) -> std::expected<void, OvAppError> {
        cancel_intent();
        (void)table.rollback(request.view, request.pair, *intent);
        return std::unexpected(std::move(error));
    };

    auto document = host.build_control_document(page_path, credentials, *query);
    if (!document) return fail(document.error());

    if (auto reopened = host.open_tab_page(path); !reopened) return fail(reopened.error());
    auto current = host.tab_webview(path, request.pair.session_id);
    if (!current) return fail(current.error());
    if (*current != request.view)
        return fail(OvAppError::resource_not_found("browser webview was replaced before the internal page could bind"));
    if (auto bound = host.bind_tab_page(path); !bound) return fail(bound.error());

    auto loaded = host.load_trusted_data(*document, request.url, *intent);
    if (loaded) return {};

    cancel_intent();
    const bool rolled_back = table.rollback(request.view, request.pair, *intent);
    if (loaded.error().unsupported) {
        // This platform's web view cannot prove the document: load the page
        // as an ordinary address, without a bridge session.
        return host.load_url(request.url);
    }
    const auto tab_id = path.starts_with("/tabs/") ? std::string_view(path).substr(6) : std::string_view{};
    if (rolled_back && tab_generation_matches(tab_id, request.pair.session_id, request.pair.generation) &&
        host.tab_page_bound_to(path, request.view))
        host.unbind_tab_page(path);
    return std::unexpected(OvAppError::web_view(loaded.error().text));
}

}  // namespace orvane::browser
