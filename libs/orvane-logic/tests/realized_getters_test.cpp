// The `realized` getters of declared-surface and app handles against a
// running mini-app.
#include <gtest/gtest.h>

#include <optional>

#include "english_app_fixture.h"
#include "orvane/ovapp/core/ovapp.h"
#include "surface/realized_getters.h"

namespace orvane::logic::surface {
namespace {

class RealizedGetters : public testing::EnglishAppTest {
protected:
    RealizedGetters() : EnglishAppTest("app.realized") {}
    // Changes the running instance's state directly, through the locked accessor, so no real
    // surface is needed.
    void present(bool presented) { app_->lock_instance_state()->surface_presented = presented; }
    void place(std::optional<ovapp::SurfaceRole> role) { app_->lock_instance_state()->role_lock = role; }
};

TEST_F(RealizedGetters, AnAppHandleFollowsItsInstanceAndKeepsTheLastAnswer) {
    // The trailing number is the role remembered at the start: here 0 reads as main, and further
    // down 1 reads as aside and 2 as float.
    AppHandle handle{"app.realized", app_, 0};
    // 0 means running but not presented, 1 presented, and 2, further down, an app that is not
    // running.
    EXPECT_EQ(ovapp_presentation_state("app.realized"), 0);
    EXPECT_EQ(app_realized(handle), "main");
    present(true);
    EXPECT_EQ(ovapp_presentation_state("app.realized"), 1);
    // The session's placement decides; without one the last answer stays.
    place(ovapp::SurfaceRole::Aside);
    EXPECT_EQ(app_realized(handle), "aside");
    place(std::nullopt);
    EXPECT_EQ(app_realized(handle), "aside");
    place(ovapp::SurfaceRole::Main);
    EXPECT_EQ(app_realized(handle), "main");

    // A handle made for another instance no longer changes.
    AppHandle stale{"app.realized", std::weak_ptr<ovapp::OvApp>(), 0};
    // The instance is placed as Main, but an expired pointer cannot follow it, so the answer is
    // the remembered 0.
    EXPECT_EQ(app_realized(stale), "main");
    // app_ is alive and placed as Main, yet the id names no running app, so the remembered aside
    // is returned.
    AppHandle gone{"app.not.running", app_, 1};
    EXPECT_EQ(ovapp_presentation_state("app.not.running"), 2);
    EXPECT_EQ(app_realized(gone), "aside");
}

TEST_F(RealizedGetters, ADeclaredSurfaceThatIsGoneKeepsItsLastRole) {
    // No surface with this id was declared, so the remembered 2 answers.
    DeclaredSurfaceHandle handle{"surface.gone", app_, 2};
    EXPECT_EQ(declared_surface_realized(handle), "float");
    // A blank id takes the same path as an unknown one and does not fail.
    DeclaredSurfaceHandle blank{"  ", app_, 1};
    EXPECT_EQ(declared_surface_realized(blank), "aside");
}

}  // namespace
}  // namespace orvane::logic::surface
