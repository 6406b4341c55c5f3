#pragma once
// The surface graph's record of what a main surface shows, derived from a
// declared content: its texts, its identity and two flags.
//
// Threads: plain values and a pure function.
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::shell {

enum class SurfaceContentKind : std::uint8_t { Ovapp, Page, Browser, Native };

struct SurfaceContentRecord {
    std::optional<std::string> title;
    std::optional<std::string> subtitle;
    // The identity: "ovapp" with the app id, "page" with the path, "browser"
    // with the URL, "native" with the capability.
    std::string kind;
    std::string identity;
    bool not_ovapp = false;      // set for every kind but Ovapp
    bool host_content = false;   // content the host itself provides (browser, native)
    friend bool operator==(const SurfaceContentRecord&, const SurfaceContentRecord&) = default;
};

// The record of a content of `kind` named by `identity`; no texts, and
// `host_content` left for the caller.
SurfaceContentRecord surface_content_record(SurfaceContentKind kind, std::string identity);

}  // namespace orvane::shell
