// The session layer's side of the page layer's session hooks.
#include <memory>
#include <utility>

#include "orvane/ovapp/page/page_session_hooks.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/page_navigation.h"
#include "session/session_internal.h"

namespace orvane::ovapp {
namespace {

class SessionPageHooks final : public PageSessionHooks {
public:
    explicit SessionPageHooks(PageDocumentRevoker revoke) : revoke_(std::move(revoke)) {}

    void apply_view_step(PageInstance& page, PageViewStep step) override {
        switch (step) {
            case PageViewStep::Shown: apply_page_view_change(page, PageViewChange::Shown); return;
            case PageViewStep::Hidden: apply_page_view_change(page, PageViewChange::Hidden); return;
            case PageViewStep::Disposed: apply_page_view_change(page, PageViewChange::Disposed); return;
        }
    }
    std::expected<void, OvAppError> close_app_surface(OvApp& app, std::string_view surface_id,
                                                      std::string_view reason) override {
        return orvane::ovapp::close_app_surface(app, surface_id, reason);
    }
    void revoke_page_document(PageInstance& page, std::string_view reason) override { revoke_(page, reason); }

private:
    PageDocumentRevoker revoke_;
};

}  // namespace

void install_page_session_hooks(PageDocumentRevoker revoke_document) {
    set_page_session_hooks(std::make_shared<SessionPageHooks>(std::move(revoke_document)));
}

}  // namespace orvane::ovapp
