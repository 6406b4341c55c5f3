#include <orvane/webview/composition.h>

#include <orvane/base/hook_slot.h>
#include <orvane/base/text.h>

namespace orvane::webview {
namespace {

base::HookSlot<CompositionHosting>& hosting_slot() {
    // Leaked: a late web view call may come during exit.
    static auto* slot = new base::HookSlot<CompositionHosting>();
    return *slot;
}

}  // namespace

bool composition_hosting_requested(const char* value) {
    if (!value) return true;
    const std::string v = base::ascii_lower(base::trim_white_space(value));
    return v != "0" && v != "false" && v != "off";
}

void install_composition_hosting(std::shared_ptr<CompositionHosting> hosting) {
    hosting_slot().install(std::move(hosting));
}

std::shared_ptr<CompositionHosting> composition_hosting() { return hosting_slot().get(); }

}  // namespace orvane::webview
