#pragma once
// ov.getLocation over the platform's location service, with the WGS-84 to
// GCJ-02 conversion inside its bounds.
//
// Threads: the member on the calling context's worker; the service's wait on
// the blocking pool.
#include <utility>

namespace orvane::logic::device {

// (latitude, longitude) in GCJ-02 for a WGS-84 point; no bounds check.
std::pair<double, double> wgs84_to_gcj02(double latitude, double longitude);

// Whether a point lies in the box where GCJ-02 applies (edges included).
bool inside_gcj02_bounds(double latitude, double longitude);

void register_location_operation();

}  // namespace orvane::logic::device
