// ov.fs.file and the methods of OvFile: each call checks the path anew, on

#include "calling_app.h"
// the logic worker, in a task of its own.
#include "fs/ov_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

#include <asio/post.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <vesk/runtime.h>

#include "fs/script_paths.h"
#include "orvane/base/unique_fd.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/logic/script_classes.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/core/ovapp.h"

namespace orvane::logic::fs {
namespace {

namespace stdfs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The handle's path resolved and checked, with the metadata of the target
// itself.
std::expected<std::pair<ResolvedFsPath, FsMetadata>, ApiError> stat_ovfile_target(const ovapp::OvApp& app,
                                                                                 const JSOvFile& record,
                                                                                 std::string_view op) {
    // `op` is the method's script name and serves only to label errors. The order matters: the
    // argument is resolved, then its target is checked, and only then is the file system asked for
    // metadata.
    auto resolved = resolve_fs_read_arg(app, record.path, op, "path");
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (auto target = resolve_fs_target(app, *resolved, op, "path"); !target)
        return std::unexpected(std::move(target.error()));
    auto metadata = stat_fs_target(resolved->path, op);
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    return std::pair{std::move(*resolved), std::move(*metadata)};
}

ApiError not_a_file(std::string_view op) {
    return js_error_invalid_arg(fmt::format("{} path must reference a file", op));
}

// The script text of a method's settled value.
using Body = std::function<vesk::Result<vesk::Value>(const vesk::Context&, const ovapp::OvApp&, const JSOvFile&)>;

// The method `op`: receiver check now, the body in a task of the worker.
OvOperation ovfile_method(Body body) {
    // The body sits behind a shared pointer because each call posts a task that needs it after the
    // call has returned; the tasks share one body instead of copying the function. A wrong
    // receiver fails at once as a thrown error, while anything that goes wrong in the body rejects
    // the promise.
    return [body = std::make_shared<Body>(std::move(body))](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto self = this_instance<JSOvFile>(call);
        if (!self) return std::unexpected(std::move(self.error()));
        // The task owns a copy of the record; calls never share state.
        auto record = std::make_shared<JSOvFile>();
        record->owner_userdata = self->record()->owner_userdata;
        record->path = self->record()->path;
        record->owner = self->record()->owner;
        auto capability = call.context.new_promise();
        if (!capability) return std::unexpected(std::move(capability.error()));
        // Taken before the capability is moved into the task, since the move would leave nothing
        // to return to the script.
        vesk::Value promise = capability->promise;
        asio::post(call.context.runtime().io(), [capability = std::move(*capability), record, body]() {
            // The context is looked up again when the task runs. If there is none, the task ends
            // without touching the promise.
            const auto context = vesk::Context::from(capability.promise.js_context());
            if (!context) return;
            // The owner is checked when the work starts, not when the method was called, because
            // the app may be released in between. The shared pointer held here keeps it alive
            // until the body is done.
            auto owner = check_ovfile_owner(*record);
            auto value = owner ? (*body)(context, **owner, *record)
                               : vesk::Result<vesk::Value>(std::unexpected(std::move(owner.error())));
            if (value) (void)capability.resolve(*value);
            else (void)capability.reject(value.error());
        });
        return promise;
    };
}

// The engine copies the bytes into its own buffer, so the vector may go away afterwards; adopt
// takes over the new reference.
vesk::Value array_buffer(const vesk::Context& context, const Bytes& bytes) {
    JSContext* ctx = context.js_context();
    return vesk::Value::adopt(ctx, JS_NewArrayBufferCopy(ctx, bytes.data(), bytes.size()));
}

std::string base64(const Bytes& bytes) {
    // Every 3 input bytes, or part of 3, become 4 characters: 5 bytes give 4 * ((5 + 2) / 3) = 8.
    // EVP_EncodeBlock also writes a closing zero, which lands on the string's own terminator. The
    // cast to int holds because callers pass files already limited by check_read_limit.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    out.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
    return out;
}

// The file's text, or 1002 "<op> invalid utf8 data: <error>".
std::expected<std::string, ApiError> utf8_text(const Bytes& bytes, std::string_view op) {
    std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto bad = first_utf8_error(view))
        return std::unexpected(js_error_invalid_arg(fmt::format("{} invalid utf8 data: {}", op, describe(*bad))));
    return std::string(view);
}

// Runs `make` only when the whole file was read, and before returning, so the callers' lambdas may
// capture the context by reference.
vesk::Result<vesk::Value> read_then(const ovapp::OvApp& app, const JSOvFile& record, std::string_view op,
                                    const std::function<vesk::Result<vesk::Value>(Bytes)>& make) {
    auto bytes = read_ovfile_bytes(app, record, op);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return make(std::move(*bytes));
}

vesk::Result<vesk::Value> ovfile_stat(const vesk::Context& context, const ovapp::OvApp& app, const JSOvFile& record) {
    auto target = stat_ovfile_target(app, record, "OvFile.stat");
    if (!target) return std::unexpected(std::move(target.error()));
    touch_usercache_target(target->first);
    return file_stat_to_js(context, file_stat_from_metadata(target->second));
}

// Answers false for every failure, a path the app may not use included, so a script cannot tell a
// forbidden path from a missing one by this method.
vesk::Result<vesk::Value> ovfile_exists(const vesk::Context& context, const ovapp::OvApp& app, const JSOvFile& record) {
    constexpr std::string_view op = "OvFile.exists";
    auto resolved = resolve_fs_read_arg(app, record.path, op, "path");
    if (!resolved || !resolve_fs_target(app, *resolved, op, "path")) return context.boolean(false);
    // A dangling link exists: it is the link that is asked about.
    if (!read_metadata(resolved->path)) return context.boolean(false);
    touch_usercache_target(*resolved);
    return context.boolean(true);
}

// Ties script names to their code. fs.file and OvFile.path answer directly within the call; the
// other methods go through ovfile_method and return a promise.
void register_ovfile_members() {
    register_ov_operation("fs.file", ov_fs_file);
    register_ov_operation("OvFile.path", [](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto self = this_instance<JSOvFile>(call);
        if (!self) return std::unexpected(std::move(self.error()));
        return call.context.string(self->record()->path);
    });
    register_ov_operation("OvFile.stat", ovfile_method(ovfile_stat));
    register_ov_operation("OvFile.exists", ovfile_method(ovfile_exists));
    register_ov_operation("OvFile.arrayBuffer", ovfile_method([](const vesk::Context& context, const ovapp::OvApp& app,
                                                                 const JSOvFile& record) {
        return read_then(app, record, "OvFile.arrayBuffer",
                         [&](Bytes bytes) -> vesk::Result<vesk::Value> { return array_buffer(context, bytes); });
    }));
    register_ov_operation("OvFile.bytes", ovfile_method([](const vesk::Context& context, const ovapp::OvApp& app,
                                                           const JSOvFile& record) {
        return read_then(app, record, "OvFile.bytes",
                         [&](Bytes bytes) -> vesk::Result<vesk::Value> { return context.bytes(bytes); });
    }));
    register_ov_operation("OvFile.base64", ovfile_method([](const vesk::Context& context, const ovapp::OvApp& app,
                                                            const JSOvFile& record) {
        return read_then(app, record, "OvFile.base64",
                         [&](Bytes bytes) -> vesk::Result<vesk::Value> { return context.string(base64(bytes)); });
    }));
    register_ov_operation("OvFile.text", ovfile_method([](const vesk::Context& context, const ovapp::OvApp& app,
                                                          const JSOvFile& record) {
        return read_then(app, record, "OvFile.text", [&](Bytes bytes) -> vesk::Result<vesk::Value> {
            auto text = utf8_text(bytes, "OvFile.text");
            if (!text) return std::unexpected(std::move(text.error()));
            return context.string(*text);
        });
    }));
    register_ov_operation("OvFile.json", ovfile_method([](const vesk::Context& context, const ovapp::OvApp& app,
                                                          const JSOvFile& record) {
        return read_then(app, record, "OvFile.json", [&](Bytes bytes) -> vesk::Result<vesk::Value> {
            // Text is checked before parsing, so bad bytes are reported under this method's name
            // and the parser receives only valid UTF-8.
            auto text = utf8_text(bytes, "OvFile.json");
            if (!text) return std::unexpected(std::move(text.error()));
            return context.parse_json(*text);
        });
    }));
}

}  // namespace

// Finds the first place where `text` stops being UTF-8. The index is where the faulty sequence
// starts, not the byte that broke it. The length counts the bytes accepted before the break, at
// least 1, and is absent when the text ends in the middle of a sequence that was fine so far.
// Empty text is valid.
std::optional<Utf8Error> first_utf8_error(std::string_view text) {
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII eight bytes at a time.
        if (i + 8 <= n) {
            // The mask picks the top bit of each of the eight bytes, so zero means all are ASCII.
            // memcpy is used because the position need not be aligned for a 64-bit read.
            std::uint64_t word = 0;
            std::memcpy(&word, b + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char first = b[i];
        if (first < 0x80) {
            ++i;
            continue;
        }
        // Width 0 marks bytes that cannot start a sequence: the continuation bytes 80 to BF, then
        // C0 and C1, which could only begin overlong forms, and F5 to FF, which lie beyond the
        // Unicode range.
        const std::size_t width = first >= 0xC2 && first <= 0xDF ? 2 : first >= 0xE0 && first <= 0xEF ? 3
                                  : first >= 0xF0 && first <= 0xF4                                 ? 4
                                                                                                   : 0;
        if (width == 0) return Utf8Error{i, 1};
        // The second byte's range depends on the first (no overlongs, surrogates or
        // code points past U+10FFFF).
        unsigned char low = 0x80, high = 0xBF;
        // Examples of what the narrowed ranges reject: E0 80 80 is an overlong form of U+0000, ED
        // A0 80 would be the surrogate U+D800, and F4 90 80 80 would be U+110000.
        if (first == 0xE0) low = 0xA0;
        else if (first == 0xED) high = 0x9F;
        else if (first == 0xF0) low = 0x90;
        else if (first == 0xF4) high = 0x8F;
        // The end of the text is tested before the byte is read. A lone E2 as the last byte is
        // therefore incomplete, not invalid.
        if (i + 1 >= n) return Utf8Error{i, std::nullopt};
        if (b[i + 1] < low || b[i + 1] > high) return Utf8Error{i, 1};
        // E2 82 41 fails at k = 2, giving length 2: two good bytes and then one that does not
        // continue them. E2 82 at the end of the text gives no length.
        for (std::size_t k = 2; k < width; ++k) {
            if (i + k >= n) return Utf8Error{i, std::nullopt};
            if (!cont(b[i + k])) return Utf8Error{i, k};
        }
        i += width;
    }
    return std::nullopt;
}

// For E2 82 41 at the start of a text this gives "invalid utf-8 sequence of 2 bytes from index 0".
std::string describe(const Utf8Error& error) {
    if (!error.length) return fmt::format("incomplete utf-8 byte sequence from index {}", error.index);
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error.length, error.index);
}

// The record holds its app weakly, so a handle kept by a script does not keep the app alive. The
// data folder noted at creation must still match, otherwise the path would be resolved against
// different storage from the one the handle was made for. The caller keeps the returned pointer
// for as long as it uses the app.
std::expected<std::shared_ptr<ovapp::OvApp>, ApiError> check_ovfile_owner(const JSOvFile& record) {
    auto owner = record.owner.lock();
    if (!owner) return std::unexpected(js_error_internal("OvFile owner OvApp has been released"));
    if (owner->user_data_dir() != record.owner_userdata)
        return std::unexpected(js_error_internal("OvFile owner OvApp changed"));
    return owner;
}

std::expected<void, ApiError> check_read_limit(std::uint64_t size, std::string_view op) {
    // A size equal to the limit passes; only a larger one is refused.
    if (size > kOvFileReadLimit)
        return std::unexpected(js_error_invalid_arg(fmt::format("{} file exceeds the 16 MiB limit", op)));
    return {};
}

// Reads a whole regular file within the size limit. Type and size are tested twice: first from the
// path, to refuse early, and again on the open file, because the path may lead elsewhere or the
// file may grow in the meantime.
std::expected<std::vector<std::uint8_t>, ApiError> read_ovfile_bytes(const ovapp::OvApp& app, const JSOvFile& record,
                                                                     std::string_view op) {
    auto target = stat_ovfile_target(app, record, op);
    if (!target) return std::unexpected(std::move(target.error()));
    const auto& [resolved, metadata] = *target;
    if (metadata.directory || metadata.link) return std::unexpected(not_a_file(op));
    touch_usercache_target(resolved);
    if (auto within = check_read_limit(metadata.size, op); !within) return std::unexpected(std::move(within.error()));
    // A link swapped in after the check is not followed, and a FIFO or device
    // cannot hold the worker up in open or read.
    base::UniqueFd fd(::open(resolved.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) {
        // With O_NOFOLLOW this is how open reports that the last part of the path is a link, so it
        // gets the same answer as a link found earlier.
        if (errno == ELOOP) return std::unexpected(not_a_file(op));
        return std::unexpected(map_fs_io_error(std::error_code(errno, std::generic_category()), op));
    }
    struct stat info{};
    // Asks the open descriptor, not the path, so the answer is about the very file that is read
    // below.
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(map_fs_io_error(std::error_code(errno, std::generic_category()), op));
    if (!S_ISREG(info.st_mode)) return std::unexpected(not_a_file(op));
    Bytes bytes;
    // Only a hint to avoid regrowth; the size has passed the limit check, which bounds the
    // allocation. The loop relies on what read returns, not on this number.
    bytes.reserve(static_cast<std::size_t>(metadata.size));
    // One byte more than allowed, so that a file which grew past the limit can be told from one
    // exactly at it. With a limit of 16 MiB, 256 full chunks reach the limit and the next read
    // asks for a single byte: none means the file fits, one makes the check after the loop fail.
    constexpr std::size_t kCap = kOvFileReadLimit + 1;
    std::uint8_t chunk[65536];
    while (bytes.size() < kCap) {
        const auto want = std::min(sizeof chunk, kCap - bytes.size());
        const auto got = ::read(fd.get(), chunk, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(map_fs_io_error(std::error_code(errno, std::generic_category()), op));
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    if (auto within = check_read_limit(bytes.size(), op); !within) return std::unexpected(std::move(within.error()));
    return bytes;
}

// Makes a handle without opening anything; the file need not be readable until a method is called.
vesk::Result<vesk::Value> ov_fs_file(const vesk::CallInfo& call) {
    // The engine's string conversion; its failure is a TypeError of its own.
    auto raw = call.arg(0).to_string();
    if (!raw) {
        auto error = vesk::host_error("E_TYPE", std::move(raw.error().message));
        error.name = "TypeError";
        return std::unexpected(std::move(error));
    }
    auto app = calling_app(call.context);
    if (!app) return std::unexpected(std::move(app.error()));
    // The result is thrown away: this only lets a bad path fail here, and each method resolves the
    // path again. The record keeps the text the script gave, which is also what OvFile.path
    // returns.
    if (auto resolved = resolve_fs_read_arg(**app, *raw, "fs.file", "path"); !resolved)
        return std::unexpected(std::move(resolved.error()));
    // Tests that the script class is known in this context before a record is built for wrap.
    if (auto registered = lookup_class_record<JSOvFile>(call.context); !registered)
        return std::unexpected(std::move(registered.error()));
    auto record = std::make_shared<JSOvFile>();
    record->owner_userdata = (*app)->user_data_dir();
    record->path = std::move(*raw);
    record->owner = *app;
    return call.context.wrap(std::move(record));
}

// The way in from outside, as the registration itself is local to the unnamed namespace. The
// script names exist only once this has run.
void register_ovfile_operations() {
    register_ovfile_members();
}

}  // namespace orvane::logic::fs
