#pragma once
// The command locator: `~/.ostrel/path` names this product's executable so
// that other programs find `ostrel`; and the files earlier versions left in
// the host state folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::native {

// Replaces "<home>/.ostrel/path" with `executable` and a line feed, through
// ".path.<pid>.<n>.tmp" beside it (created exclusively, the next name when one
// exists, 32 tries, the counter process-wide), flushed and renamed over the
// target. Readers see the old file or the new one; a failure leaves the old
// one and no temporary file. Errors: "cannot publish ostrel command locator:
// user home is unavailable", "ostrel executable path is not UTF-8", "ostrel
// executable path contains a line break", "cannot reserve a temporary file
// for {target}", the system's.
std::expected<std::filesystem::path, std::string> write_command_locator(const std::optional<std::filesystem::path>& home,
                                                                        const std::filesystem::path& executable);

// ASCII letters (lowered) and digits kept, every other run of characters one
// "-", no "-" first or last; empty gives "app".
std::string normalised_launcher_name(std::string_view text);

// Removes what an earlier launcher left in `state_dir`: its four files in
// `bin` (only for a name already in its normalised form), the name file,
// `control.sock` and `bin` when empty. Missing files count as removed; the
// first other failure is given after the rest was tried.
std::optional<std::string> remove_legacy_launcher(const std::filesystem::path& state_dir);

}  // namespace ostrel::native
