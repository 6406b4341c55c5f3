/*
 * Reads a script file on the blocking pool, up to a size limit, and turns its bytes into a script
 * source, so the coroutine awaits the disk instead of blocking its thread.
 */
#include <orvane/ovapp/appservice/script_loader.h>

#include <expected>
#include <string>
#include <system_error>

#include <orvane/base/atomic_file.h>
#include <orvane/base/limits.h>

#include "common/blocking_pool.h"

namespace orvane::ovapp::appservice {

asio::awaitable<vesk::Result<vesk::ScriptSource>> load_script_source(std::filesystem::path path,
                                                                    vesk::BytecodeTrust trust) {
    using Read = std::expected<std::string, std::error_code>;
    // The job copies the path, because the coroutine needs its own again for the script source.
    std::move_only_function<Read()> read = [path] { return base::read_file_bytes(path, base::kMaxLogicEntryBytes); };
    auto reading = ovapp::detail::pooled<Read>(std::move(read));
    // The result is looked at only after `ran` reports true.
    if (!co_await std::move(reading.ran)) co_return std::unexpected(vesk::host_error("E_IO", "background task failed"));
    const Read& bytes = **reading.result;
    if (!bytes) co_return std::unexpected(vesk::host_error("E_IO", bytes.error().message()));
    const std::string& text = *bytes;
    co_return vesk::script_source_from_bytes(path, std::vector<std::uint8_t>(text.begin(), text.end()), trust);
}

}  // namespace orvane::ovapp::appservice
