// The telnet line in the process: the console on one end of a socket pair,
// the caller's telnet client on the other. Commands and subnegotiations are
// never keys, CR LF and CR NUL are one Enter, a data byte 0xFF goes out
// doubled, and a closed or reset socket is the lost connection.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "console_capture.h"
#include "platform/console.h"
#include "platform/telnet_line.h"

namespace {

class TelnetLine : public ::testing::Test {
  protected:
    void SetUp() override {
        capture_begin(&cap);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ASSERT_TRUE(telnet_line_attach(sv[1]));
    }
    void TearDown() override {
        if (sv[0] >= 0) close(sv[0]);
        close(sv[1]);
        capture_end(&cap); // back on pipes, without the filters
    }
    void client_sends(const std::string& bytes) {
        ASSERT_EQ(write(sv[0], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Every key the console makes of what has arrived.
    std::string keys() {
        std::string out;
        console_key k;
        for (int i = 0; i < 5; i++) {
            console_wait_input(20);
            while (console_read_key(&k)) out.push_back(char(k.ch ? k.ch : 0x80 | k.scan));
        }
        return out;
    }
    std::string client_reads() {
        console_flush();
        std::string out;
        char buf[256];
        struct pollfd p = {sv[0], POLLIN, 0};
        while (poll(&p, 1, 50) > 0) {
            ssize_t n = read(sv[0], buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
        return out;
    }

    console_capture cap;
    int sv[2] = {-1, -1};
};

TEST_F(TelnetLine, CommandsAndSubnegotiationsAreNeverKeys) {
    const struct {
        std::string wire;
        std::string keys;
    } cases[] = {
        {"ab", "ab"},
        {"\xFF\xF1x", "x"},                                             // NOP
        {"\xFF\xFB\x01y\xFF\xFD\x03z", "yz"},                           // WILL ECHO, DO SGA
        {std::string("q\xFF\xFA\x1F\x00P\x00\x18\xFF\xF0r", 11), "qr"}, // SB NAWS ... SE
        {std::string("\xFF\xFA\x18\x00VT100\xFF\xF0", 11), ""},         // SB TTYPE IS ... SE
        {"\xFF\xFF", "\xFF"},                                           // IAC IAC: the byte 0xFF
        {"1\r\n2\r", "1\r2\r"},                                         // CR LF one Enter
        {std::string("3\r\0"
                     "4",
                     4),
         "3\r4"}, // CR NUL one Enter
        {"\xFF\xF4\xFF\xFD\x06"
         "5",
         "5"}, // IP, DO TIMING-MARK
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.wire));
        client_sends(c.wire);
        EXPECT_EQ(keys(), c.keys);
    }
    // A command split over two reads is still no key.
    client_sends("\xFF");
    EXPECT_EQ(keys(), "");
    client_sends("\xFB\x18k");
    EXPECT_EQ(keys(), "k");
    // The door answers no negotiation: nothing went back to the client.
    EXPECT_EQ(client_reads(), "");
}

TEST_F(TelnetLine, DataByteFFIsDoubledOnTheWayOut) {
    console_write("A\xFF"
                  "B\r\n",
                  5);
    EXPECT_EQ(client_reads(), "A\xFF\xFF"
                              "B\r\n");
    std::string big(20000, '\xFF'); // past the output block, written at once
    console_write(big.data(), big.size());
    std::string got;
    for (int i = 0; i < 50 && got.size() < 2 * big.size(); i++) got += client_reads();
    EXPECT_EQ(got, std::string(2 * big.size(), '\xFF'));
}

TEST_F(TelnetLine, ClosedSocketIsTheLostConnection) {
    EXPECT_FALSE(console_connection_lost());
    close(sv[0]);
    sv[0] = -1;
    console_wait_input(50);
    EXPECT_TRUE(console_connection_lost());
}

TEST_F(TelnetLine, ResetSocketIsTheLostConnection) {
    int tcp[2];
    // A reset needs TCP: a listening socket on the loopback, SO_LINGER 0.
    int server = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ASSERT_EQ(listen(server, 1), 0);
    tcp[0] = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(tcp[0], reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    tcp[1] = accept(server, nullptr, nullptr);
    ASSERT_GE(tcp[1], 0);
    close(server);
    ASSERT_TRUE(telnet_line_attach(tcp[1]));
    struct linger lg = {1, 0};
    setsockopt(tcp[0], SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(tcp[0]); // sends RST
    console_wait_input(50);
    console_write("x", 1);
    console_flush();
    EXPECT_TRUE(console_connection_lost());
    close(tcp[1]);
}

TEST_F(TelnetLine, OnlyAStreamSocketIsTakenForTheLine) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_FALSE(telnet_line_attach(p[0]));
    EXPECT_FALSE(telnet_line_attach(987654));
    int dgram[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, dgram), 0);
    EXPECT_FALSE(telnet_line_attach(dgram[0]));
    close(p[0]);
    close(p[1]);
    close(dgram[0]);
    close(dgram[1]);
}

} // namespace
