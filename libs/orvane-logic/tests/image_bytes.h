#pragma once
// Headers of each image format the size reader knows, built byte by byte.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::logic::fs::image_bytes {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}
inline void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
inline void be32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
inline void le(Bytes& out, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline Bytes padded(Bytes b, std::size_t n = 64) {
    b.resize(std::max(b.size(), n), 0);
    return b;
}

inline Bytes png(std::uint32_t w, std::uint32_t h) {
    Bytes b = bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13});
    append(b, "IHDR");
    be32(b, w);
    be32(b, h);
    return padded(b);
}
inline Bytes jpeg(std::uint16_t w, std::uint16_t h, std::uint8_t sof = 0xC0) {
    // SOI, APP0 of 16 bytes, fill bytes, DHT before the frame, then the frame.
    Bytes b = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 16});
    b.resize(b.size() + 14, 0);
    for (int v : {0xFF, 0xFF, 0xC4, 0, 4, 0, 0, 0xFF, static_cast<int>(sof), 0, 17, 8, h >> 8, h & 0xFF, w >> 8, w & 0xFF, 3}) b.push_back(static_cast<std::uint8_t>(v));
    return padded(b);
}
inline Bytes bmp(std::int32_t w, std::int32_t h, std::uint32_t header = 40) {
    Bytes b;
    append(b, "BM");
    b.resize(14, 0);
    le(b, header, 4);
    if (header == 12) {
        le(b, static_cast<std::uint32_t>(w), 2);
        le(b, static_cast<std::uint32_t>(h), 2);
    } else {
        le(b, static_cast<std::uint32_t>(w), 4);
        le(b, static_cast<std::uint32_t>(h), 4);
    }
    return padded(b);
}
inline Bytes riff(std::string_view chunk, const Bytes& data) {
    Bytes b;
    append(b, "RIFF");
    le(b, 100, 4);
    append(b, "WEBP");
    append(b, chunk);
    le(b, static_cast<std::uint32_t>(data.size()), 4);
    b.insert(b.end(), data.begin(), data.end());
    return padded(b);
}
inline Bytes heif(std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes) {
    Bytes ipco;
    for (auto [w, h] : sizes) {
        be32(ipco, 20);
        append(ipco, "ispe");
        be32(ipco, 0);
        be32(ipco, w);
        be32(ipco, h);
    }
    Bytes b;
    be32(b, 16);
    append(b, "ftypheic");
    be32(b, 0);
    be32(b, 12 + 8 + 8 + static_cast<std::uint32_t>(ipco.size()));
    append(b, "meta");
    be32(b, 0);
    be32(b, 8 + 8 + static_cast<std::uint32_t>(ipco.size()));
    append(b, "iprp");
    be32(b, 8 + static_cast<std::uint32_t>(ipco.size()));
    append(b, "ipco");
    b.insert(b.end(), ipco.begin(), ipco.end());
    return b;
}

}  // namespace orvane::logic::fs::image_bytes
