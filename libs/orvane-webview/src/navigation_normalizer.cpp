#include <orvane/webview/navigation_normalizer.h>

#include <map>
#include <mutex>

namespace orvane::webview {
namespace {

struct NormalizerRegistry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<NavigationNormalizer>, std::less<>> entries;
};
NormalizerRegistry& normalizers() {
    // Never destroyed: the UI thread outlives static destruction.
    static auto* r = new NormalizerRegistry();
    return *r;
}

}  // namespace

std::optional<std::uint64_t> TrustedLoadSlot::token() const noexcept {
    if (auto* r = std::get_if<Reserved>(&slot)) return r->token;
    if (auto* b = std::get_if<Bound>(&slot)) return b->token;
    return std::nullopt;
}

void NavigationNormalizer::apply_reset() {
    auto s = lock();
    s->document_generation.reset();
    s->trusted_load = TrustedLoadSlot{};
}

void register_navigation_normalizer(std::string_view webtag, std::uint64_t native_identity) {
    std::shared_ptr<NavigationNormalizer> replaced;
    {
        auto& r = normalizers();
        std::lock_guard lock(r.mutex);
        auto it = r.entries.find(webtag);
        if (it != r.entries.end() && it->second->native_identity() == native_identity) return;
        auto fresh = std::make_shared<NavigationNormalizer>(std::string(webtag), native_identity);
        if (it != r.entries.end()) {
            it->second->lock()->trusted_load = TrustedLoadSlot{};
            replaced = std::exchange(it->second, std::move(fresh));
        } else {
            r.entries.emplace(std::string(webtag), std::move(fresh));
        }
    }
}

void remove_navigation_normalizer(std::string_view webtag, std::optional<std::uint64_t> native_identity) {
    std::shared_ptr<NavigationNormalizer> removed;
    {
        auto& r = normalizers();
        std::lock_guard lock(r.mutex);
        auto it = r.entries.find(webtag);
        if (it == r.entries.end()) return;
        if (native_identity && it->second->native_identity() != *native_identity) return;
        removed = std::move(it->second);
        r.entries.erase(it);
    }
    removed->apply_reset();
}

std::shared_ptr<NavigationNormalizer> find_navigation_normalizer(std::string_view webtag) {
    auto& r = normalizers();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(webtag);
    return it == r.entries.end() ? nullptr : it->second;
}

void cancel_trusted_load(std::string_view webtag, std::uint64_t native_identity, std::uint64_t token) {
    auto n = find_navigation_normalizer(webtag);
    if (!n || n->native_identity() != native_identity) return;
    auto s = n->lock();
    if (s->trusted_load.token() == token) s->trusted_load = TrustedLoadSlot{};
}

std::optional<std::uint64_t> current_document_generation(std::uint64_t native_identity) {
    std::shared_ptr<NavigationNormalizer> found;
    {
        auto& r = normalizers();
        std::lock_guard lock(r.mutex);
        for (const auto& [key, n] : r.entries)
            if (n->native_identity() == native_identity) {
                found = n;
                break;
            }
    }
    if (!found) return std::nullopt;
    return found->lock()->document_generation;
}

}  // namespace orvane::webview
