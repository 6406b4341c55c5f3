#include "orvane/browser/browser.h"

#include "process_state.h"

namespace orvane::browser {
namespace {

constinit base::OwnerRegistration<detail::BrowserProcessState> g_registered;

}  // namespace

Browser::Browser() : state_(g_registered) {}

Browser::~Browser() = default;

detail::StateRef::StateRef() : base::StateRef<BrowserProcessState>(g_registered) {}

}  // namespace orvane::browser
