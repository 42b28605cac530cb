// The upload's writes as the port sees them. A SOCK_SEQPACKET socket pair keeps the bounds of
// every write, so the test sees each write call as one record.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/console_lines.h"
#include "serial/port_io.h"
#include "serial/upload.h"

namespace pixport {
namespace {

class RecordPort : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);  // a write to a closed peer must fail, not end the test
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_), 0);
        ASSERT_EQ(fcntl(fds_[0], F_SETFL, O_NONBLOCK), 0);  // as the port is opened
        port_.handle = fds_[0];
        port_.name = "test-port";
        console_ = std::tmpfile();
        ASSERT_NE(console_, nullptr);
    }
    void TearDown() override {
        if (fds_[0] >= 0) close(fds_[0]);
        if (fds_[1] >= 0) close(fds_[1]);
        std::fclose(console_);
    }

    // Every record that arrived, in order.
    std::vector<std::vector<std::uint8_t>> records() {
        std::vector<std::vector<std::uint8_t>> out;
        std::vector<std::uint8_t> buf(1 << 16);
        for (;;) {
            const ssize_t n = recv(fds_[1], buf.data(), buf.size(), MSG_DONTWAIT);
            if (n < 0) break;
            out.emplace_back(buf.begin(), buf.begin() + n);
        }
        return out;
    }

    std::string console_text() {
        std::fflush(console_);
        std::rewind(console_);
        std::string s;
        for (int c; (c = std::fgetc(console_)) != EOF;) s += static_cast<char>(c);
        return s;
    }

    int fds_[2] = {-1, -1};
    SerialPort port_;
    std::FILE* console_ = nullptr;
};

struct SizeCase {
    std::uint32_t len;
    std::vector<std::size_t> payload_writes;
    const char* dots;
};

TEST_F(RecordPort, HeaderInSevenWritesThenPayloadInChunksOf1024) {
    const SizeCase cases[] = {
        {0, {}, ""},
        {1023, {1023}, ""},
        {1024, {1024}, "..\n"},
        {3000, {1024, 1024, 952}, "...\n"},
        {4096, {1024, 1024, 1024, 1024}, ".....\n"},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.len);
        std::vector<std::uint8_t> payload(c.len);
        for (std::size_t i = 0; i < payload.size(); ++i) {
            payload[i] = static_cast<std::uint8_t>(i * 7);
        }
        RunSettings s;
        s.address = 0x12345678;

        Failure failure;
        ASSERT_TRUE(send_upload(port_, s, payload.data(), c.len, console_, failure));
        EXPECT_FALSE(failure.failed());

        const auto got = records();
        const std::vector<std::vector<std::uint8_t>> header = {
            {0x20},
            {'J'},
            {'B'},
            {0x78, 0x56, 0x34, 0x12},
            {static_cast<std::uint8_t>(c.len), static_cast<std::uint8_t>(c.len >> 8), 0, 0},
            {'J'},
            {'B'}};
        ASSERT_EQ(got.size(), header.size() + c.payload_writes.size());
        for (std::size_t i = 0; i < header.size(); ++i) EXPECT_EQ(got[i], header[i]) << i;
        std::vector<std::uint8_t> sent;
        for (std::size_t i = 0; i < c.payload_writes.size(); ++i) {
            EXPECT_EQ(got[header.size() + i].size(), c.payload_writes[i]) << i;
            sent.insert(sent.end(), got[header.size() + i].begin(), got[header.size() + i].end());
        }
        EXPECT_EQ(sent, payload);
        EXPECT_EQ(console_text(), std::string("Writing to comport \n") + c.dots);
        // Start the next case on an empty console.
        std::fclose(console_);
        console_ = std::tmpfile();
        ASSERT_NE(console_, nullptr);
    }
}

TEST_F(RecordPort, FailedWriteStopsTheFrameAndNamesThePort) {
    close(fds_[1]);
    fds_[1] = -1;
    const std::uint8_t payload[3] = {1, 2, 3};
    RunSettings s;
    Failure failure;
    EXPECT_FALSE(send_upload(port_, s, payload, 3, console_, failure));
    print_failure(console_, console_, failure);
    // The reason follows the failure line: the peer is gone.
    EXPECT_EQ(console_text(),
              "Writing to comport \nError writing to test-port\npixport: test-port: Broken pipe\n");
}

TEST_F(RecordPort, WriteWithoutProgressGivesUpAfterTheStallLimit) {
    // Nobody reads: the socket fills, and the write must come back instead of waiting for ever.
    std::vector<std::uint8_t> big(1024);
    bool ok = true;
    long error = 0;
    for (int i = 0; i < 100000 && ok; ++i) {
        ok = port_io::write_all(port_.handle, big.data(), big.size(), error, 100);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(error, kStalled);
}

}  // namespace
}  // namespace pixport
