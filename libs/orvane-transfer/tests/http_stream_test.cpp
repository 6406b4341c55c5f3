// The streamed GET's body against the loopback server: bytes that arrive
// while the reader is busy are joined into larger pieces, in order and never
// past the buffer's size, so a long body costs fewer hand-overs and writes.
#include "orvane/transfer/http_stream.h"

#include <algorithm>
#include <atomic>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ostrel/testing/eventually.h"
#include "ostrel/testing/loopback_http_server.h"

namespace orvane::transfer {
namespace {

constexpr std::size_t kPieceLimit = 256 * 1024;

std::string numbered_body(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return body;
}

TEST(HttpStreamBody, PiecesOfABusyReaderAreJoinedInOrderWithinTheBufferSize) {
    const std::string body = numbered_body(3 * 1024 * 1024 + 123);
    std::atomic<std::size_t> sent = 0;
    ostrel::testing::LoopbackServerOptions options;
    options.streamed = [&](const std::string&, const ostrel::testing::SendBytes& send) {
        if (!send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", body.size())))
            return;
        for (std::size_t at = 0; at < body.size(); at += 4096) {
            if (!send(std::string_view(body).substr(at, 4096))) return;
            sent = std::min(at + 4096, body.size());
        }
    };
    ostrel::testing::LoopbackHttpServer server([](const std::string&) { return std::string(); }, options);
    HttpStreamRequest request;
    request.url = server.origin() + "/big.bin";
    auto stream = HttpStream::start(std::move(request));
    auto head = stream.head({});
    ASSERT_TRUE(head) << head.error().text;
    ASSERT_EQ(head->status, 200);
    // The channel takes this much without a read, so the server gets there
    // while this reader stands still and the client joins what it hands over.
    ASSERT_TRUE(ostrel::testing::eventually([&] { return sent >= kPieceLimit; }));

    std::string received;
    std::size_t pieces = 0;
    std::size_t largest = 0;
    while (true) {
        auto piece = stream.next({});
        ASSERT_TRUE(piece) << piece.error().text;
        if (!*piece) break;
        ++pieces;
        largest = std::max(largest, (*piece)->size());
        received += **piece;
    }
    EXPECT_EQ(received, body);
    EXPECT_LE(largest, kPieceLimit);
    EXPECT_GT(largest, 16u * 1024) << "the client's pieces were joined";
    EXPECT_LT(pieces, body.size() / (16 * 1024));
}

}  // namespace
}  // namespace orvane::transfer
