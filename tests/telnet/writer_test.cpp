/*
 * Drives the telnet writer over a connected pair of Unix sockets. Each test moves one end into a
 * control stream, writes through the writer, and checks either the bytes that reach the other end
 * or the error text that comes back. The stream and the writer must be destroyed before the
 * received bytes are collected, because that read ends only at end of stream or on an error.
 */
#include "telnet/writer.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace vorla::telnet {
namespace {

struct Pair {
    platform::TcpSocket ours, theirs;
    Pair() {
        ::signal(SIGPIPE, SIG_IGN);
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours = platform::TcpSocket(fds[0]);
        theirs = platform::TcpSocket(fds[1]);
    }
    // Everything sent until every handle of our end is closed.
    std::string received() {
        ours.close();
        std::string out;
        std::uint8_t buf[256];
        for (;;) {
            auto n = theirs.read(buf);
            if (!n || *n == 0) break;
            out.append(buf, buf + *n);
        }
        return out;
    }
};

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(TelnetWriter, ConvertsAndKeepsCrAcrossWrites) {
    // In the second case the CR goes out as it is, the LF opening the next write is dropped
    // because a CR came just before it, and the LF after x becomes CR LF. In the third, the byte
    // 0xFF is doubled on the wire.
    struct {
        std::vector<std::string> writes;
        std::string wire;
    } cases[] = {
        {{"a\nb"}, "a\r\nb"},
        {{"\r", "\n", "x\n"}, "\rx\r\n"},
        {{"\xff", "\r\n"}, "\xff\xff\r"},
    };
    for (const auto& c : cases) {
        Pair p;
        {
            TelnetWriter writer(make_control_stream(std::move(p.ours)));
            for (const auto& w : c.writes) {
                auto n = writer.write(as_bytes(w));
                ASSERT_TRUE(n.has_value()) << n.error();
                // The result counts the caller's bytes, not those on the wire: "a\nb" reports 3
                // though 4 are sent.
                EXPECT_EQ(*n, w.size());
            }
            EXPECT_TRUE(writer.flush().has_value());
        }
        EXPECT_EQ(p.received(), c.wire);
    }
}

TEST(TelnetWriter, UnusableLockSendsNothing) {
    Pair p;
    {
        auto stream = make_control_stream(std::move(p.ours));
        // The exception reaches the caller, but having left the callback it also makes the stream
        // refuse its later users.
        EXPECT_THROW(
            (void)stream->with([](OutputQueue&) -> int { throw std::runtime_error("boom"); }),
            std::runtime_error);
        TelnetWriter writer(stream);
        EXPECT_EQ(writer.write(as_bytes("ls\n")).error(), "failed to lock telnet stream");
        EXPECT_EQ(writer.flush().error(), "failed to lock telnet stream");
        EXPECT_EQ(send_raw(*stream, as_bytes("x")).error(), "failed to lock telnet control stream");
    }
    EXPECT_EQ(p.received(), "");
}

TEST(TelnetWriter, SocketErrorIsPassedOn) {
    Pair p;
    // With both directions shut down the write fails with EPIPE, error 32 on Linux. Pair ignores
    // SIGPIPE, so the failure comes back as an error instead of ending the process.
    p.ours.shutdown_both();
    TelnetWriter writer(make_control_stream(std::move(p.ours)));
    auto r = writer.write(as_bytes("x"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Broken pipe (os error 32)");
}

}  // namespace
}  // namespace vorla::telnet
