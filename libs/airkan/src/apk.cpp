#include "ostrel/tv/apk.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "orvane/base/text.h"

namespace ostrel::tv {
namespace {

constexpr std::uint16_t kTreeType = 0x0003;
constexpr std::uint16_t kPoolType = 0x0001;
constexpr std::uint16_t kStartElementType = 0x0102;
constexpr std::uint16_t kEndElementType = 0x0103;
constexpr std::uint32_t kUtf8Flag = 0x100;
constexpr std::uint32_t kNoIndex = 0xFFFFFFFF;
constexpr std::size_t kAttributeRecord = 20;
// What a pool entry costs besides its text, so that many empty strings count too.
constexpr std::size_t kEntryOverhead = 32;
constexpr std::string_view kMain = "android.intent.action.MAIN";
constexpr std::string_view kNamelessApk = "app.apk";

class Bytes {
public:
    explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}
    std::size_t size() const { return data_.size(); }
    // Whether [at, at + n) lies inside the data.
    bool has(std::uint64_t at, std::uint64_t n) const { return at <= data_.size() && n <= data_.size() - at; }
    std::uint8_t u8(std::size_t at) const { return data_[at]; }
    std::uint16_t u16(std::size_t at) const {
        return static_cast<std::uint16_t>(data_[at] | (data_[at + 1] << 8));
    }
    std::uint32_t u32(std::size_t at) const {
        return static_cast<std::uint32_t>(data_[at]) | static_cast<std::uint32_t>(data_[at + 1]) << 8 |
               static_cast<std::uint32_t>(data_[at + 2]) << 16 | static_cast<std::uint32_t>(data_[at + 3]) << 24;
    }
    std::span<const std::uint8_t> span(std::size_t at, std::size_t n) const { return data_.subspan(at, n); }

private:
    std::span<const std::uint8_t> data_;
};

std::string decode_utf16(const Bytes& b, std::size_t at, std::size_t units) {
    std::string out;
    out.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t u = b.u16(at + 2 * i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const std::uint32_t low = b.u16(at + 2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                orvane::base::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        orvane::base::append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
    return out;
}

// One string of a pool whose data area is [area, end); empty when it does not fit.
std::string decode_string(const Bytes& b, std::uint64_t at, std::uint64_t end, bool utf8) {
    const auto fits = [&](std::uint64_t n) { return at <= end && n <= end - at; };
    if (!utf8) {
        if (!fits(2)) return {};
        std::uint64_t units = b.u16(at);
        at += 2;
        if (units & 0x8000) {
            if (!fits(2)) return {};
            units = ((units & 0x7FFF) << 16) | b.u16(at);
            at += 2;
        }
        if (!fits(units * 2)) return {};
        return decode_utf16(b, at, units);
    }
    // The length in UTF-16 units (skipped), then in bytes.
    if (!fits(1)) return {};
    at += (b.u8(at) & 0x80) ? 2 : 1;
    if (!fits(1)) return {};
    std::uint64_t length = b.u8(at);
    if (length & 0x80) {
        if (!fits(2)) return {};
        length = ((length & 0x7F) << 8) | b.u8(at + 1);
        at += 2;
    } else {
        at += 1;
    }
    if (!fits(length)) return {};
    const auto bytes = b.span(at, length);
    return orvane::base::lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// An attribute's value: its text (a pool string, shared, or a small number)
// and its data word.
struct AttrValue {
    const std::string* pooled = nullptr;
    std::string own;
    std::uint32_t data = 0;
    const std::string& text() const { return pooled ? *pooled : own; }
};

bool has_non_digit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c < '0' || c > '9'; });
}

class ManifestWalk {
public:
    explicit ManifestWalk(Bytes bytes) : b_(bytes) {}

    ApkManifest run() {
        for (std::size_t pos = 8; b_.has(pos, 8);) {
            const std::uint16_t type = b_.u16(pos);
            const std::uint32_t size = b_.u32(pos + 4);
            if (size < 8 || !b_.has(pos, size)) break;
            bool go_on = true;
            if (type == kPoolType && b_.has(pos, 28)) go_on = read_pool(pos, size);
            else if (type == kStartElementType && b_.has(pos, 36)) go_on = start_element(pos);
            else if (type == kEndElementType && b_.has(pos, 24)) end_element(pos);
            if (!go_on) break;
            pos += size;
        }
        return std::move(manifest_);
    }

private:
    // Counts `n` bytes of text against the budget; false once it is spent.
    bool spend(std::size_t n) {
        if (n > kManifestTextBudget - spent_) return false;
        spent_ += n;
        return true;
    }

    bool read_pool(std::size_t pos, std::uint32_t size) {
        const std::uint64_t count = b_.u32(pos + 8);
        const bool utf8 = (b_.u32(pos + 16) & kUtf8Flag) != 0;
        const std::uint64_t strings_start = b_.u32(pos + 20);
        if (strings_start > size || !b_.has(pos + 28, count * 4)) return true;  // skipped
        const std::uint64_t area = pos + strings_start;
        const std::uint64_t end = pos + size;
        for (std::uint64_t i = 0; i < count; ++i) {
            std::string text = decode_string(b_, area + b_.u32(pos + 28 + 4 * i), end, utf8);
            if (!spend(text.size() + kEntryOverhead)) return false;
            pool_.push_back(std::make_unique<const std::string>(std::move(text)));
        }
        return true;
    }

    const std::string* pooled(std::uint32_t index) const {
        return index < pool_.size() ? pool_[index].get() : nullptr;
    }

    AttrValue value_of(std::uint32_t raw, std::uint8_t type, std::uint32_t data) const {
        AttrValue v;
        v.data = data;
        if (type == 0x03) {
            v.pooled = pooled(raw);
            if (!v.pooled) v.pooled = pooled(data);
            if (v.pooled) return v;
        }
        if ((v.pooled = pooled(raw))) return v;
        if (type == 0x12)
            v.own = data == 0 ? "false" : "true";
        else
            v.own = std::to_string(data);
        return v;
    }

    // A copy of `text` into the result, or false when the budget is spent.
    bool take(std::string& into, const std::string& text) {
        if (!spend(text.size())) return false;
        into = text;
        return true;
    }
    bool take_into_list(std::vector<std::string>& list, const std::string& text) {
        if (list.size() >= kManifestListLimit || !spend(text.size())) return false;
        list.push_back(text);
        return true;
    }

    bool launcher_match() {
        main_ = launcher_ = true;
        if (!activity_ || manifest_.launcher_activity) return true;
        std::string name = activity_->starts_with('.') ? manifest_.package + *activity_ : *activity_;
        if (!spend(name.size())) return false;
        manifest_.launcher_activity = std::move(name);
        return true;
    }

    bool start_element(std::size_t pos) {
        const std::string* name_text = pooled(b_.u32(pos + 20));
        const std::string_view name = name_text ? std::string_view(*name_text) : std::string_view();
        const std::uint16_t attr_start = b_.u16(pos + 24);
        const std::uint16_t attr_size = b_.u16(pos + 26);
        const std::uint16_t attr_count = b_.u16(pos + 28);
        const std::size_t step = attr_size > kAttributeRecord ? attr_size : kAttributeRecord;

        // Later duplicates win; names outside the pool become "attr_<index>".
        std::map<std::string, AttrValue, std::less<>> attributes;
        std::uint64_t rec = pos + 16 + static_cast<std::uint64_t>(attr_start);
        for (std::size_t i = 0; i < attr_count && b_.has(rec, kAttributeRecord); ++i, rec += step) {
            if (++attributes_read_ > kManifestAttributeLimit) return false;
            const std::uint32_t name_index = b_.u32(rec + 4);
            const std::string* attr_name = pooled(name_index);
            std::string key = attr_name ? *attr_name : "attr_" + std::to_string(name_index);
            if (!spend(key.size())) return false;
            auto value = value_of(b_.u32(rec + 8), b_.u8(rec + 15), b_.u32(rec + 16));
            attributes.insert_or_assign(std::move(key), std::move(value));
        }
        const auto attr = [&](std::string_view wanted) -> const AttrValue* {
            const auto found = attributes.find(wanted);
            return found == attributes.end() ? nullptr : &found->second;
        };

        if (name == "manifest") {
            if (const auto* a = attr("package"); a && !take(manifest_.package, a->text())) return false;
            if (const auto* a = attr("versionName")) {
                manifest_.version_name.emplace();
                if (!take(*manifest_.version_name, a->text())) return false;
            }
            if (const auto* a = attr("versionCode")) manifest_.version_code = a->data;
        } else if (name == "uses-sdk") {
            if (const auto* a = attr("minSdkVersion")) manifest_.min_sdk_version = a->data;
            if (const auto* a = attr("targetSdkVersion")) manifest_.target_sdk_version = a->data;
        } else if (name == "application") {
            if (const auto* a = attr("label"); a && has_non_digit(a->text()) && !a->text().empty()) {
                manifest_.label.emplace();
                if (!take(*manifest_.label, a->text())) return false;
            }
        } else if (name == "uses-permission") {
            if (const auto* a = attr("name"); a && !take_into_list(manifest_.permissions, a->text())) return false;
        } else if (name == "activity") {
            if (const auto* a = attr("name")) {
                if (!take_into_list(manifest_.activities, a->text())) return false;
                activity_ = manifest_.activities.back();
                main_ = launcher_ = false;
                return true;  // no launcher check for the activity itself
            }
        } else if (name == "action") {
            if (const auto* a = attr("name"); a && a->text() == kMain) {
                if (launcher_) return launcher_match();
                main_ = true;
                return true;
            }
        } else if (name == "category") {
            if (const auto* a = attr("name");
                a && (a->text() == "android.intent.category.LAUNCHER" ||
                      a->text() == "android.intent.category.LEANBACK_LAUNCHER")) {
                if (main_) return launcher_match();
                launcher_ = true;
                return true;
            }
        }
        if (main_ && launcher_) return launcher_match();
        return true;
    }

    void end_element(std::size_t pos) {
        const std::string* name = pooled(b_.u32(pos + 20));
        if (name && *name == "activity") {
            activity_.reset();
            main_ = launcher_ = false;
        }
    }

    Bytes b_;
    std::vector<std::unique_ptr<const std::string>> pool_;
    ApkManifest manifest_;
    std::optional<std::string> activity_;
    bool main_ = false;
    bool launcher_ = false;
    std::size_t spent_ = 0;
    std::size_t attributes_read_ = 0;
};

// ---- the archive -------------------------------------------------------------

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

// The file read through an 8 KiB buffer with pread, so the descriptor's own
// offset never moves.
struct FdReader {
    int fd;
    std::int64_t offset = 0;
    std::int64_t size = 0;
    std::array<char, 8192> buffer{};
};

la_ssize_t read_callback(archive* a, void* data, const void** out) {
    auto* r = static_cast<FdReader*>(data);
    ssize_t n;
    do {
        n = ::pread(r->fd, r->buffer.data(), r->buffer.size(), r->offset);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        archive_set_error(a, errno, "read failed");
        return -1;
    }
    r->offset += n;
    *out = r->buffer.data();
    return n;
}

la_int64_t seek_callback(archive*, void* data, la_int64_t offset, int whence) {
    auto* r = static_cast<FdReader*>(data);
    std::int64_t next = offset;
    if (whence == SEEK_CUR) next = r->offset + offset;
    if (whence == SEEK_END) next = r->size + offset;
    if (next < 0) return ARCHIVE_FATAL;
    r->offset = next;
    return next;
}

la_int64_t skip_callback(archive*, void* data, la_int64_t request) {
    auto* r = static_cast<FdReader*>(data);
    r->offset += request;
    return request;
}

// The manifest entry's first 8 MiB, or none when it cannot be read.
std::optional<std::vector<std::uint8_t>> read_entry(archive* a, archive_entry* entry) {
    if (archive_entry_is_data_encrypted(entry) > 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0)
        bytes.reserve(std::min<std::uint64_t>(static_cast<std::uint64_t>(archive_entry_size(entry)), kManifestReadLimit));
    std::array<std::uint8_t, 8192> chunk{};
    while (bytes.size() < kManifestReadLimit) {
        const la_ssize_t n = archive_read_data(a, chunk.data(), std::min(chunk.size(), kManifestReadLimit - bytes.size()));
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    }
    return bytes;
}

std::string file_name_of(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    if (name.empty() || !orvane::base::is_valid_utf8(name)) return std::string(kNamelessApk);
    return name;
}

TvError apk_error(const std::filesystem::path& path, std::string_view what) {
    return TvError(TvErrorKind::InvalidApk, fmt::format("{}: {}", path.string(), what));
}

}  // namespace

std::expected<ApkManifest, TvError> parse_manifest(std::span<const std::uint8_t> data) {
    const Bytes b(data);
    if (b.size() < 8) return std::unexpected(TvError(TvErrorKind::Protocol, "AXML data too small"));
    if (const auto type = b.u16(0); type != kTreeType)
        return std::unexpected(TvError(TvErrorKind::Protocol,
                                       fmt::format("Invalid AXML header type: 0x{:04x} (expected 0x{:04x})", type,
                                                   kTreeType)));
    return ManifestWalk(b).run();
}

std::expected<ApkInfo, TvError> read_apk(int fd, const std::filesystem::path& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(tv_error_from_apk_file(path, {errno, std::system_category()}));
    if (!S_ISREG(st.st_mode)) return std::unexpected(apk_error(path, "not a file"));

    ApkInfo info;
    info.path = path;
    info.file_name = file_name_of(path);
    info.size = static_cast<std::uint64_t>(st.st_size);

    FdReader reader{fd, 0, static_cast<std::int64_t>(st.st_size)};
    std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
    if (!a) return std::unexpected(apk_error(path, "not a zip archive: cannot make a zip reader"));
    archive_read_support_format_zip_seekable(a.get());
    archive_read_set_read_callback(a.get(), &read_callback);
    archive_read_set_seek_callback(a.get(), &seek_callback);
    archive_read_set_skip_callback(a.get(), &skip_callback);
    archive_read_set_callback_data(a.get(), &reader);
    if (archive_read_open1(a.get()) != ARCHIVE_OK) {
        const char* reason = archive_error_string(a.get());
        return std::unexpected(apk_error(path, fmt::format("not a zip archive: {}", reason ? reason : "unreadable")));
    }

    std::set<std::string> abis;
    bool manifest_seen = false;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(a.get(), &entry);
        if (status == ARCHIVE_EOF || status == ARCHIVE_FATAL) break;
        if (status < ARCHIVE_WARN) continue;
        const char* raw = archive_entry_pathname(entry);
        const std::string_view name = raw ? raw : "";
        if (name.starts_with("lib/")) {
            const auto rest = name.substr(4);
            if (const auto slash = rest.find('/'); slash != std::string_view::npos) abis.emplace(rest.substr(0, slash));
        }
        if (!manifest_seen && name == "AndroidManifest.xml") {
            manifest_seen = true;
            if (auto bytes = read_entry(a.get(), entry)) {
                if (auto parsed = parse_manifest(*bytes)) info.manifest = std::move(*parsed);
            }
        }
    }
    info.native_abis.assign(abis.begin(), abis.end());
    return info;
}

std::expected<ApkInfo, TvError> read_apk(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(tv_error_from_apk_file(path, {errno, std::system_category()}));
    auto info = read_apk(fd, path);
    ::close(fd);
    return info;
}

}  // namespace ostrel::tv
