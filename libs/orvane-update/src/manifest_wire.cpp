/*
 * Turns the JSON bytes of a manifest into a ManifestWire by reading one record against a fixed
 * field table; the first read error ends the parse and is returned in place of the struct.
 */
#include "orvane/base/json_record.h"
#include "orvane/update/signed_manifest.h"

namespace orvane::update {
namespace {

template <class T, class U>
json::Status read_into(T& out, json::Result<U>&& v) {
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
}

}  // namespace

json::Result<ManifestWire> parse_manifest_wire(std::string_view bytes) {
    // The callback's switch goes by position in this table, so index 2 is targetId; moving or
    // adding a row means changing the cases too.
    static constexpr json::Field kFields[] = {
        {"v", true},        {"kind", true},    {"targetId", true}, {"channel", true},
        {"platform", true}, {"version", true}, {"sha256", true},
    };
    static constexpr json::RecordSpec kSpec{"ManifestWire", kFields};
    return json::parse_document(bytes, [](json::Reader& r) -> json::Result<ManifestWire> {
        ManifestWire m;
        auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
            switch (i) {
                case 0: return read_into(m.v, r.read_unsigned());
                case 1: return read_into(m.kind, r.read_string());
                case 2: return read_into(m.target_id, r.read_string());
                case 3: return read_into(m.channel, r.read_string());
                case 4: return read_into(m.platform, r.read_string());
                case 5: return read_into(m.version, r.read_string());
                // Stands for index 6; an eighth field without its own case would end up here.
                default: return read_into(m.sha256, r.read_string());
            }
        });
        if (!st) return std::unexpected(st.error());
        return m;
    });
}

}  // namespace orvane::update
