#include "orvane/transfer/download_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>
#include <tuple>

#include <fmt/format.h>
#include <ostrel/pal/file_replace.h>
#include <ostrel/pal/paths.h>

#include "file_probe.h"
#include "orvane/base/text.h"
#include "orvane/settings/settings.h"

namespace orvane::transfer {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFallbackName = "download.bin";
// A name in the file system holds at most 255 bytes, and the in-progress file
// adds ".part" to a candidate's; the widest suffix is " (4294967295)".
constexpr std::size_t kMaxCandidateBytes = 255 - std::string_view(".part").size();
constexpr std::size_t kMaxSuffixBytes = std::string_view(" (4294967295)").size();

// At most `bytes` bytes of `text`, never ending inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return text.substr(0, bytes);
}

// "stem{suffix}.extension" with the stem cut so that the name and its
// in-progress file fit the file system.
std::string candidate_name(std::string_view stem, std::string_view suffix, const std::optional<std::string>& extension) {
    const std::size_t tail = suffix.size() + (extension ? extension->size() + 1 : 0);
    const auto kept = utf8_prefix(stem, kMaxCandidateBytes - tail);
    return extension ? fmt::format("{}{}.{}", kept, suffix, *extension) : fmt::format("{}{}", kept, suffix);
}

std::string_view trimmed(std::string_view text) { return base::trim_white_space(text); }

// After the first "=", trimmed, with every double quote at either end removed.
std::string_view piece_value(std::string_view piece) {
    auto value = trimmed(piece.substr(piece.find('=') + 1));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return value;
}

// "%" and two characters that parse as a hexadecimal byte (a leading "+" is
// accepted, as by the standard unsigned parse) become that byte.
std::string percent_decode_loose(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            auto hex = text.substr(i + 1, 2);
            if (hex.front() == '+') hex.remove_prefix(1);
            unsigned value = 0;
            const auto [ptr, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
            if (!hex.empty() && ec == std::errc() && ptr == hex.data() + hex.size() && value <= 0xFF) {
                out += static_cast<char>(value);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The URL path's last segment (query and fragment cut off), none for a URL
// without a scheme or whose path ends with "/".
std::optional<std::string> url_last_segment(std::string_view url) {
    const auto scheme_end = url.find(':');
    if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
    auto rest = url.substr(scheme_end + 1);
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        rest = rest.substr(slash);
    }
    const auto segment = rest.substr(rest.rfind('/') + 1);
    if (segment.empty()) return std::nullopt;
    return std::string(segment);
}

}  // namespace

std::string sanitize_download_file_name(std::string_view name) {
    std::string out(trimmed(name));
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' ||
            c == '|' || u < 0x20 || u == 0x7F)
            c = '_';
    }
    while (!out.empty() && out.back() == '.') out.pop_back();
    if (out.empty() || out == "." || out == "..") return std::string(kFallbackName);
    return out;
}

std::string download_file_name(const DownloadNameSource& source) {
    if (source.suggested_filename) return sanitize_download_file_name(*source.suggested_filename);
    if (source.content_disposition) {
        std::optional<std::string_view> star, plain;
        std::string_view rest = *source.content_disposition;
        while (true) {
            const auto semi = rest.find(';');
            const auto piece = trimmed(rest.substr(0, semi));
            const auto lower = base::ascii_lower(piece);
            if (!star && lower.starts_with("filename*=")) star = piece;
            if (!plain && lower.starts_with("filename=")) plain = piece;
            if (semi == std::string_view::npos) break;
            rest.remove_prefix(semi + 1);
        }
        if (star) {
            auto value = piece_value(*star);
            // charset'language'name: only the name counts.
            if (const auto at = value.find("''"); at != std::string_view::npos) {
                value.remove_prefix(at + 2);
                value = value.substr(0, value.find("''"));
            }
            return sanitize_download_file_name(base::lossy_utf8(percent_decode_loose(value)));
        }
        if (plain) return sanitize_download_file_name(piece_value(*plain));
    }
    if (auto segment = url_last_segment(trimmed(source.url))) return sanitize_download_file_name(*segment);
    return std::string(kFallbackName);
}

std::pair<std::string, std::optional<std::string>> split_file_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {std::string(name), std::nullopt};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

fs::path download_part_path(const fs::path& target) {
    auto partial = target;
    partial += ".part";
    return partial;
}

std::expected<fs::path, TransferError> reserve_download_path(const fs::path& folder, std::string_view name) {
    return reserve_download_path_from(folder, name, 0);
}

std::expected<fs::path, TransferError> reserve_download_path_from(const fs::path& folder, std::string_view name,
                                                                  std::uint32_t first_suffix) {
    std::string clean = sanitize_download_file_name(name);
    auto [stem, extension] = split_file_extension(clean);
    // An extension too long to keep beside any stem: the name says nothing usable.
    if (extension && extension->size() + 1 + kMaxSuffixBytes >= kMaxCandidateBytes) {
        clean = kFallbackName;
        std::tie(stem, extension) = split_file_extension(clean);
    }
    for (std::uint32_t n = first_suffix;; ++n) {
        const fs::path candidate =
            folder / candidate_name(stem, n > 0 ? fmt::format(" ({})", n) : std::string(), extension);
        if (!detail::exists_no_follow(candidate)) {
            const fs::path partial = download_part_path(candidate);
            const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd >= 0) {
                ::close(fd);
                // Someone may have committed the name meanwhile.
                if (!detail::exists_no_follow(candidate)) return candidate;
                ::unlink(partial.c_str());
            } else if (errno != EEXIST) {
                return std::unexpected(TransferError{TransferError::Kind::Io,
                                                     std::error_code(errno, std::system_category()).message()});
            }
        }
        if (n == UINT32_MAX)
            return std::unexpected(TransferError{TransferError::Kind::Runtime, "download filename suffix overflow"});
    }
}

fs::path default_download_dir(const fs::path& base_dir) {
    auto fallback = [&] { return ostrel::pal::downloads_dir().value_or(base_dir / "downloads"); };
    auto stored = settings::load_download_dir_setting(base_dir);
    if (!stored || !*stored) return fallback();
    return **stored;
}

}  // namespace orvane::transfer

namespace orvane::transfer {

std::expected<void, std::error_code> commit_download_file(const std::filesystem::path& partial,
                                                          const std::filesystem::path& target, bool replace) {
    if (replace) {
        if (::rename(partial.c_str(), target.c_str()) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
        return {};
    }
    auto moved = ostrel::pal::move_file_no_replace(partial, target);
    if (moved || moved.error() != std::errc::invalid_argument) return moved;
    // No such rename on this file system: a new link fails when the target exists.
    if (::link(partial.c_str(), target.c_str()) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
    if (::unlink(partial.c_str()) != 0) {
        const std::error_code error(errno, std::system_category());
        ::unlink(target.c_str());
        return std::unexpected(error);
    }
    return {};
}

}  // namespace orvane::transfer
