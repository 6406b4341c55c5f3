#pragma once
// ov.surface.bringToFront: the calling mini-app asks to come forward,
// optionally at a page with a query, through the host's activation dispatch.
// The Control app may always; a guest only once per action the person picked
// on its banner, within the banner grant's lifetime.
//
// Threads: the worker thread of the calling context.
#include "orvane/platform/banner_grants.h"

namespace orvane::logic::surface {

// The grants the guest check takes from (null: the process's own). Tests
// hand in a table on a fake clock.
void use_banner_grants_for_front(platform::BannerActionGrants* grants);

void register_bring_to_front_operation();

}  // namespace orvane::logic::surface
