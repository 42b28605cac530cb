#include "serial/upload.h"

#include <chrono>
#include <string>

#include "core/console_lines.h"
#include "core/upload_frame.h"
#include "serial/port_io.h"

namespace pixport {

namespace {

constexpr std::size_t kChunk = 1024;

Failure write_failure(const SerialPort& port, long error) {
    if (error != kStalled) return failure_of(FailureKind::port_write, port.name, error);
    Failure f = failure_of(FailureKind::port_write, port.name);
    f.reason = "no byte could be written for " + std::to_string(port_io::kStallLimitMs / 1000) +
               " seconds (a stuck device, or flow control holding the line)";
    return f;
}

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The bar of a payload upload on a terminal, redrawn in place.
class LiveBar {
public:
    LiveBar(std::FILE* console, std::uint64_t total) : console_(console), total_(total) {}

    void update(std::uint64_t sent, bool force) {
        const Clock::time_point now = Clock::now();
        if (!force && drawn_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
        last_draw_ = now;
        drawn_ = true;
        draw(sent, now, nullptr);
    }
    void finish(std::uint64_t sent, bool ok) {
        draw(sent, Clock::now(), ok ? "done" : "failed");
        std::fputc('\n', console_);
        std::fflush(console_);
    }

private:
    static constexpr int kWidth = 20;
    std::FILE* console_;
    std::uint64_t total_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_draw_{};
    bool drawn_ = false;
    std::size_t shown_ = 0;  // characters of the last drawing, cleared by the next

    void draw(std::uint64_t sent, Clock::time_point now, const char* end_state) {
        const double elapsed = seconds_between(start_, now);
        const double rate = elapsed > 0 ? static_cast<double>(sent) / elapsed : 0;
        const auto percent = total_ == 0 ? 100u : static_cast<unsigned>(sent * 100 / total_);
        const auto filled = total_ == 0 ? kWidth : static_cast<int>(sent * kWidth / total_);
        std::string line = "[";
        line.append(static_cast<std::size_t>(filled), '#');
        line.append(static_cast<std::size_t>(kWidth - filled), '-');
        char text[128];
        std::snprintf(text, sizeof text, "] %llu of %llu bytes %3u%% %8.1f KiB/s  ",
                      static_cast<unsigned long long>(sent),
                      static_cast<unsigned long long>(total_), percent, rate / 1024);
        line += text;
        if (end_state != nullptr) {
            line += end_state;
        } else if (rate > 0) {
            const auto left =
                static_cast<unsigned long>(static_cast<double>(total_ - sent) / rate + 0.5);
            std::snprintf(text, sizeof text, "%lu:%02lu left", left / 60, left % 60);
            line += text;
        } else {
            line += "--:-- left";
        }
        const std::size_t length = line.size();
        if (length < shown_) line.append(shown_ - length, ' ');
        shown_ = length;
        std::fputc('\r', console_);
        std::fputs(line.c_str(), console_);
        std::fflush(console_);
    }
};

// serial_send with the progress of an upload: dots, or the bar when one is given; `sent`
// counts the bytes the port took.
bool send_chunks(SerialPort& port, const std::uint8_t* data, std::size_t count, std::FILE* console,
                 Failure& failure, LiveBar* bar, std::uint64_t& sent) {
    std::size_t chunks = 0;
    bool ok = true;
    long error = 0;
    std::uint64_t payload_sent = 0;
    while (ok && count >= kChunk) {
        ok = port_io::write_all(port.handle, data, kChunk, error);
        if (!ok) break;
        sent += kChunk;
        payload_sent += kChunk;
        if (bar != nullptr) {
            bar->update(payload_sent, chunks == 0);
        } else {
            std::fputc('.', console);
            std::fflush(console);
        }
        data += kChunk;
        count -= kChunk;
        ++chunks;
    }
    if (ok && count > 0) {
        ok = port_io::write_all(port.handle, data, count, error);
        if (ok) {
            sent += count;
            payload_sent += count;
        }
    }
    if (chunks > 0) {
        // End the line of dots, or the bar with its final state.
        if (bar != nullptr) {
            bar->finish(payload_sent, ok);
        } else {
            std::fputs(ok ? ".\n" : "\n", console);
        }
    }
    if (!ok) failure = write_failure(port, error);
    return ok;
}

}  // namespace

bool serial_send(SerialPort& port, const std::uint8_t* data, std::size_t count, std::FILE* console,
                 Failure& failure) {
    std::uint64_t sent = 0;
    return send_chunks(port, data, count, console, failure, nullptr, sent);
}

bool send_upload(SerialPort& port, const RunSettings& settings, const std::uint8_t* payload,
                 std::uint32_t len, std::FILE* console, Failure& failure,
                 UploadProgress* progress) {
    UploadProgress none;
    UploadProgress& p = progress != nullptr ? *progress : none;
    std::fputs(kLineWritingToPort, console);
    if (settings.wait_key) {
        switch (port_io::read_one_key(console, kLinePressAnyKey)) {
            case port_io::KeyRead::pressed: break;
            case port_io::KeyRead::cancelled:
                failure = failure_of(FailureKind::upload_cancelled, port.name);
                return false;
            case port_io::KeyRead::no_terminal:
                failure = failure_of(FailureKind::no_terminal, port.name);
                return false;
            case port_io::KeyRead::failed:
                failure = failure_of(FailureKind::terminal_closed, port.name);
                return false;
        }
    }

    // The header goes out field by field: 1, 1, 1, 4, 4, 1 and 1 bytes.
    const auto header = upload_frame_header(settings.address, len);
    const std::uint8_t* h = header.data();
    p.started = true;
    const Clock::time_point start = Clock::now();
    std::uint64_t& sent = p.bytes_sent;
    LiveBar live(console, len);
    LiveBar* bar = p.live_bar ? &live : nullptr;
    const bool ok = send_chunks(port, h, 1, console, failure, nullptr, sent) &&
                    send_chunks(port, h + 1, 1, console, failure, nullptr, sent) &&
                    send_chunks(port, h + 2, 1, console, failure, nullptr, sent) &&
                    send_chunks(port, h + 3, 4, console, failure, nullptr, sent) &&
                    send_chunks(port, h + 7, 4, console, failure, nullptr, sent) &&
                    send_chunks(port, h + 11, 1, console, failure, nullptr, sent) &&
                    send_chunks(port, h + 12, 1, console, failure, nullptr, sent) &&
                    send_chunks(port, payload, len, console, failure, bar, sent);
    bool drained = false;
    long error = 0;
    if (ok) {
        drained = port_io::drain(port.handle, error);
        if (!drained) failure = write_failure(port, error);
    }
    p.seconds = seconds_between(start, Clock::now());
    return ok && drained;
}

}  // namespace pixport
