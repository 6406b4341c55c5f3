#include "orvane/logic/host_text_catalogue.h"

#include <memory>

#include "orvane/base/once_slot.h"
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
    detail::StateRef state;
    return state->text_catalogue.set(std::make_unique<std::shared_ptr<const HostTextCatalogue>>(std::move(catalogue))).second;
}

std::shared_ptr<const HostTextCatalogue> host_text_catalogue() {
    detail::StateRef state;
    const auto* catalogue = state->text_catalogue.get();
    return catalogue ? *catalogue : nullptr;
}

}  // namespace orvane::logic
