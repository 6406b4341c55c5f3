// "airkan.json" on arbitrary bytes: the file store reads every content as a
// store or refuses it, and never overwrites a file it could not read.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "ostrel/testing/fuzz.h"
#include "ostrel/testing/temp_dir.h"
#include "ostrel/tv/pairing_store.h"

namespace {

using namespace ostrel::tv;

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Fuzz, PairingFile) {
    ostrel::testing::TempDir dir;
    const auto path = dir.path() / "airkan.json";
    const std::vector<std::string> seeds = {
        R"({"client_id":"airkan-0123456789abcdef","tvs":{"10.0.0.2":{"device_id":"d","tv_pubkey_b64":"AAAA","serial_num":10}}})",
        R"({"client_id":"airkan-0123456789abcdef","tvs":{}})",
        R"({"tvs":{"999.0.0.1":{}}})",
        "{}",
        "",
    };
    const Ipv4 tv = *Ipv4::parse("10.0.0.2");
    ostrel::testing::fuzz(
        seeds,
        [&](std::string_view text) {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
            FilePairingStore store(path);
            const bool readable = store.list().has_value();
            (void)store.get(tv);
            auto serial = store.next_serial(tv);
            if (!readable) {
                EXPECT_FALSE(serial.has_value());
                EXPECT_EQ(read_all(path), text) << "a file that does not read as a store was overwritten";
            }
        },
        {.max_size = 1024,
         .dictionary = {"\"client_id\"", "\"tvs\"", "\"device_id\"", "\"tv_pubkey_b64\"", "\"serial_num\"",
                        "\"10.0.0.2\"", "4294967295", "null", "{", "\":"}});
}

}  // namespace
