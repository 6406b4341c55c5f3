#include "orvane/browser/tab_hooks.h"

#include <memory>
#include <optional>

#include "../process_state.h"

namespace orvane::browser {
namespace {

using ChangeFn = detail::TabChangeFn;
using TabFn = detail::TabIdFn;
using PageFn = detail::TabPageFn;
using ProviderFn = detail::TabProviderFn;
using detail::Installed;

template <class F>
bool fill(std::shared_ptr<const F> Installed::* member, F f) {
    return detail::StateRef()->installed.set_once(member, std::make_shared<const F>(std::move(f)));
}

// The hook as installed, kept by the caller while it runs.
template <class F>
std::shared_ptr<const F> installed(std::shared_ptr<const F> Installed::* member) {
    return detail::StateRef()->installed.get(member);
}

template <class F, class... Args>
void call(std::shared_ptr<const F> Installed::* member, Args&&... args) {
    if (auto hook = installed(member); hook && *hook) (*hook)(std::forward<Args>(args)...);
}

}  // namespace

bool set_tab_change_hook(ChangeFn hook) { return fill(&Installed::tab_change, std::move(hook)); }
bool set_tab_selection_hook(TabFn hook) { return fill(&Installed::tab_selection, std::move(hook)); }
bool set_tab_closed_hook(TabFn hook) { return fill(&Installed::tab_closed, std::move(hook)); }
bool set_history_hook(PageFn hook) { return fill(&Installed::history, std::move(hook)); }
bool set_load_finished_history_hook(PageFn hook) { return fill(&Installed::load_finished_history, std::move(hook)); }
bool set_document_script_provider(ProviderFn provider) { return fill(&Installed::document_scripts, std::move(provider)); }

void notify_tab_change() { call(&Installed::tab_change); }
void call_tab_selection_hook(std::string_view tab_id) { call(&Installed::tab_selection, tab_id); }
void call_tab_closed_hook(std::string_view tab_id) { call(&Installed::tab_closed, tab_id); }
void call_history_hook(std::string_view url, std::string_view title) { call(&Installed::history, url, title); }
bool has_load_finished_history_hook() {
    auto hook = installed(&Installed::load_finished_history);
    return hook && *hook;
}
void call_load_finished_history_hook(std::string_view url, std::string_view title) {
    call(&Installed::load_finished_history, url, title);
}
std::optional<std::vector<std::string>> provided_document_scripts() {
    auto provider = installed(&Installed::document_scripts);
    if (!provider || !*provider) return std::nullopt;
    return (*provider)();
}

}  // namespace orvane::browser
