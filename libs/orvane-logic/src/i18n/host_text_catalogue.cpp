#include "orvane/logic/host_text_catalogue.h"

#include <memory>
#include <mutex>

#include "orvane/logic/builtin_text.h"
#include "process_state.h"
#include "text_keys.h"

namespace orvane::logic {

std::optional<std::string> HostTextCatalogue::text(std::string_view key, std::string_view language_tag) const {
    const auto entry = detail::builtin_text_key_named(key);
    if (!entry) return std::nullopt;
    return builtin_text_for_display_tag(*entry, language_tag);
}

bool install_host_text_catalogue(std::shared_ptr<const HostTextCatalogue> catalogue) {
    if (!catalogue) return false;
    const detail::StateRef state;
    std::lock_guard lock(state->text_catalogue.mutex);
    if (state->text_catalogue.value) return false;
    state->text_catalogue.value = std::move(catalogue);
    return true;
}

std::shared_ptr<const HostTextCatalogue> host_text_catalogue() {
    const detail::StateRef state;
    std::lock_guard lock(state->text_catalogue.mutex);
    return state->text_catalogue.value;
}

}  // namespace orvane::logic
