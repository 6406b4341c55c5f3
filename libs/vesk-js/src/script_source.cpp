#include "vesk/script_source.h"

#include <algorithm>

#include <fmt/format.h>

#include <orvane/base/text.h>

#include "vesk/runtime.h"

namespace vesk {
namespace {

// Shown of a foreign header: enough for any engine name.
constexpr std::size_t kFoundHeaderLimit = 64;

std::string expected_header() { return fmt::format("{}{}", kVeskMagic, kEngineName); }

std::string found_header(std::span<const std::uint8_t> bytes) {
    auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    const auto length = std::min<std::size_t>(static_cast<std::size_t>(end - bytes.begin()), kFoundHeaderLimit);
    return orvane::base::lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), length));
}

Result<ScriptSource> bytecode_record(const std::filesystem::path& path, std::vector<std::uint8_t> bytes,
                                     BytecodeTrust trust) {
    const std::string_view magic = kVeskMagic;
    if (bytes.size() < magic.size() + 2 || !std::equal(magic.begin(), magic.end(), bytes.begin())) {
        return std::unexpected(host_error(kCodeInvalidData, "Invalid .vesk file format"));
    }
    const std::string header = expected_header();
    const bool accepted = bytes.size() > header.size() && std::equal(header.begin(), header.end(), bytes.begin()) &&
                          bytes[header.size()] == 0;
    if (!accepted) {
        return std::unexpected(host_error(kCodeNotSupported,
                                          fmt::format("Bytecode was compiled for a different engine. Expected: {}, "
                                                      "Found: {}",
                                                      header, found_header(bytes))));
    }
    if (trust != BytecodeTrust::Verified) {
        return std::unexpected(host_error(
            kCodeNotSupported, fmt::format("Bytecode is run only from verified plug-in installs: {}", path.string())));
    }
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(header.size() + 1));
    return ScriptSource{VerifiedBytecode::trust_verified(std::move(bytes)), path.string()};
}

// The engine's file name: zero characters would cut it short.
std::string script_file_name(const std::string& name) {
    if (orvane::base::lossy_utf8(name) != name) return "eval";
    std::string out;
    for (char c : name) {
        if (c == '\0') {
            out += "\xEF\xBF\xBD";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

Result<ScriptSource> script_source_from_bytes(const std::filesystem::path& path, std::vector<std::uint8_t> bytes,
                                              BytecodeTrust trust) {
    const auto extension = path.extension().string();
    if (extension == ".js") {
        return ScriptSource{std::string(bytes.begin(), bytes.end()), path.string()};
    }
    if (extension == ".vesk") return bytecode_record(path, std::move(bytes), trust);
    return std::unexpected(host_error(
        kCodeNotSupported,
        fmt::format("Unsupported file type. Supported extensions: .js,.vesk. Found: {}", path.string())));
}

Result<void> evaluate_script_source(const Context& context, const ScriptSource& source) {
    Result<Value> ran = std::unexpected(host_error(kCodeInternal, ""));
    if (const auto* text = std::get_if<std::string>(&source.body)) {
        const std::string file_name = script_file_name(source.name);
        EvalOptions options;
        options.file_name = file_name;
        options.strict = true;
        ran = context.eval(*text, options);
    } else {
        ran = context.eval_bytecode(std::get<VerifiedBytecode>(source.body));
    }
    if (!ran) return std::unexpected(std::move(ran.error()));
    return {};
}

}  // namespace vesk
