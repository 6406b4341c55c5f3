#include "orvane/browser/tab_hooks.h"

#include <memory>
#include <optional>
#include <tuple>

#include "../process_state.h"

namespace orvane::browser {
namespace {

using detail::kChange, detail::kSelection, detail::kClosed, detail::kHistory, detail::kLoadFinished, detail::kProvider;
using ChangeFn = detail::TabChangeFn;
using TabFn = detail::TabIdFn;
using PageFn = detail::TabPageFn;
using ProviderFn = detail::TabProviderFn;

template <int Tag, class F>
bool fill(F f) {
    return std::get<Tag>(detail::StateRef()->tab_hooks).install_if_empty(std::make_shared<F>(std::move(f)));
}

// The hook in the slot, kept by the caller while it runs (never under the slot's lock).
template <int Tag>
auto installed() {
    return std::get<Tag>(detail::StateRef()->tab_hooks).get();
}

template <int Tag, class F, class... Args>
void call(Args&&... args) {
    if (auto hook = installed<Tag>(); hook && *hook) (*hook)(std::forward<Args>(args)...);
}

}  // namespace

bool set_tab_change_hook(ChangeFn hook) { return fill<kChange>(std::move(hook)); }
bool set_tab_selection_hook(TabFn hook) { return fill<kSelection>(std::move(hook)); }
bool set_tab_closed_hook(TabFn hook) { return fill<kClosed>(std::move(hook)); }
bool set_history_hook(PageFn hook) { return fill<kHistory>(std::move(hook)); }
bool set_load_finished_history_hook(PageFn hook) { return fill<kLoadFinished>(std::move(hook)); }
bool set_document_script_provider(ProviderFn provider) { return fill<kProvider>(std::move(provider)); }

void notify_tab_change() { call<kChange, ChangeFn>(); }
void call_tab_selection_hook(std::string_view tab_id) { call<kSelection, TabFn>(tab_id); }
void call_tab_closed_hook(std::string_view tab_id) { call<kClosed, TabFn>(tab_id); }
void call_history_hook(std::string_view url, std::string_view title) { call<kHistory, PageFn>(url, title); }
bool has_load_finished_history_hook() {
    auto hook = installed<kLoadFinished>();
    return hook && *hook;
}
void call_load_finished_history_hook(std::string_view url, std::string_view title) {
    call<kLoadFinished, PageFn>(url, title);
}
std::optional<std::vector<std::string>> provided_document_scripts() {
    auto provider = installed<kProvider>();
    if (!provider || !*provider) return std::nullopt;
    return (*provider)();
}

}  // namespace orvane::browser
