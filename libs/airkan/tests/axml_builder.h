#pragma once
// Builds compiled binary XML documents for the manifest reader's tests: a
// string pool (UTF-16 or UTF-8), then start and end elements whose
// attributes name pool strings or carry typed data.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::tv::test {

inline void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

class Axml {
public:
    static constexpr std::uint8_t kString = 0x03, kReference = 0x01, kDecimal = 0x10, kHex = 0x11, kBoolean = 0x12;

    struct Attr {
        std::string name;
        std::optional<std::string> text;  // a raw string value
        std::uint8_t type = kString;
        std::uint32_t data = 0;           // for kString: the text's index unless set
        std::optional<std::uint32_t> name_index{};  // in place of `name`
    };

    bool utf8 = false;
    std::uint16_t attribute_size = 20;

    std::uint32_t index(std::string_view s) {
        for (std::uint32_t i = 0; i < strings.size(); ++i)
            if (strings[i] == s) return i;
        strings.emplace_back(s);
        return static_cast<std::uint32_t>(strings.size() - 1);
    }

    Axml& start(std::string_view name, const std::vector<Attr>& attrs = {}) {
        std::vector<std::uint8_t> c;
        put16(c, 0x0102);
        put16(c, 16);
        put32(c, 0);  // size, set below
        put32(c, 1);  // line
        put32(c, 0xFFFFFFFF);
        put32(c, 0xFFFFFFFF);  // namespace
        put32(c, index(name));
        put16(c, 20);  // attribute start, from offset 16
        put16(c, attribute_size);
        put16(c, static_cast<std::uint32_t>(attrs.size()));
        put16(c, 0);
        put16(c, 0);
        put16(c, 0);
        for (const auto& a : attrs) {
            const std::size_t at = c.size();
            put32(c, 0xFFFFFFFF);
            put32(c, a.name_index ? *a.name_index : index(a.name));
            const std::uint32_t raw = a.text ? index(*a.text) : 0xFFFFFFFF;
            put32(c, raw);
            put16(c, 8);
            c.push_back(0);
            c.push_back(a.type);
            put32(c, a.text && a.type == kString && a.data == 0 ? raw : a.data);
            c.resize(at + std::max<std::size_t>(attribute_size, 20), 0);
        }
        set_size(c);
        body.insert(body.end(), c.begin(), c.end());
        return *this;
    }

    Axml& end(std::string_view name) {
        std::vector<std::uint8_t> c;
        put16(c, 0x0103);
        put16(c, 16);
        put32(c, 24);
        put32(c, 1);
        put32(c, 0xFFFFFFFF);
        put32(c, 0xFFFFFFFF);
        put32(c, index(name));
        body.insert(body.end(), c.begin(), c.end());
        return *this;
    }

    std::vector<std::uint8_t> pool() const {
        std::vector<std::uint8_t> data;
        std::vector<std::uint32_t> offsets;
        for (const auto& s : strings) {
            offsets.push_back(static_cast<std::uint32_t>(data.size()));
            if (utf8) {
                for (int twice = 0; twice < 2; ++twice) {
                    if (s.size() >= 0x80) data.push_back(static_cast<std::uint8_t>(0x80 | (s.size() >> 8)));
                    data.push_back(static_cast<std::uint8_t>(s.size() & (s.size() >= 0x80 ? 0xFF : 0x7F)));
                }
                data.insert(data.end(), s.begin(), s.end());
                data.push_back(0);
            } else {
                // ASCII test text: one unit per byte.
                if (s.size() >= 0x8000) {
                    put16(data, 0x8000 | static_cast<std::uint32_t>(s.size() >> 16));
                    put16(data, static_cast<std::uint32_t>(s.size() & 0xFFFF));
                } else {
                    put16(data, static_cast<std::uint32_t>(s.size()));
                }
                for (unsigned char ch : s) put16(data, ch);
                put16(data, 0);
            }
        }
        while (data.size() % 4) data.push_back(0);
        std::vector<std::uint8_t> c;
        put16(c, 0x0001);
        put16(c, 28);
        put32(c, 0);
        put32(c, static_cast<std::uint32_t>(strings.size()));
        put32(c, 0);
        put32(c, utf8 ? 0x100 : 0);
        put32(c, static_cast<std::uint32_t>(28 + 4 * strings.size()));
        put32(c, 0);
        for (auto o : offsets) put32(c, o);
        c.insert(c.end(), data.begin(), data.end());
        set_size(c);
        return c;
    }

    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out;
        put16(out, 0x0003);
        put16(out, 8);
        put32(out, 0);
        const auto p = pool();
        out.insert(out.end(), p.begin(), p.end());
        out.insert(out.end(), body.begin(), body.end());
        out[4] = static_cast<std::uint8_t>(out.size());
        out[5] = static_cast<std::uint8_t>(out.size() >> 8);
        out[6] = static_cast<std::uint8_t>(out.size() >> 16);
        out[7] = static_cast<std::uint8_t>(out.size() >> 24);
        return out;
    }

    std::vector<std::string> strings;
    std::vector<std::uint8_t> body;

private:
    static void set_size(std::vector<std::uint8_t>& c) {
        const auto n = static_cast<std::uint32_t>(c.size());
        c[4] = static_cast<std::uint8_t>(n);
        c[5] = static_cast<std::uint8_t>(n >> 8);
        c[6] = static_cast<std::uint8_t>(n >> 16);
        c[7] = static_cast<std::uint8_t>(n >> 24);
    }
};

// A typical TV app's manifest.
inline Axml sample_manifest() {
    Axml x;
    using A = Axml::Attr;
    x.start("manifest", {A{"package", "com.example.tv"}, A{"versionCode", std::nullopt, Axml::kHex, 0x10},
                         A{"versionName", "1.2"}});
    x.start("uses-sdk", {A{"minSdkVersion", std::nullopt, Axml::kDecimal, 21},
                         A{"targetSdkVersion", std::nullopt, Axml::kDecimal, 33}}).end("uses-sdk");
    x.start("uses-permission", {A{"name", "android.permission.INTERNET"}}).end("uses-permission");
    x.start("uses-permission", {A{"name", "android.permission.INTERNET"}}).end("uses-permission");
    x.start("application", {A{"label", "TV Player"}});
    x.start("activity", {A{"name", ".Settings"}}).end("activity");
    x.start("activity", {A{"name", ".ui.Home"}});
    x.start("intent-filter");
    x.start("category", {A{"name", "android.intent.category.LEANBACK_LAUNCHER"}}).end("category");
    x.start("action", {A{"name", "android.intent.action.MAIN"}}).end("action");
    x.end("intent-filter").end("activity").end("application").end("manifest");
    return x;
}

}  // namespace ostrel::tv::test
