#include "serial/upload.h"

#include <chrono>
#include <optional>
#include <string>

#include "core/console_lines.h"
#include "core/upload_frame.h"
#include "serial/port_io.h"
#include "serial/terminal_size.h"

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

// The bar of a payload upload on a terminal, redrawn in place and fitted to the terminal's
// width, read again when it changes. Where no form of it fits, the dots are shown instead.
class LiveBar {
public:
    LiveBar(std::FILE* console, std::uint64_t total)
        : console_(console), total_(total), columns_(terminal_size::columns(console)) {}

    // Whether even the narrowest form of the bar fits the terminal as it is now.
    bool fits() const { return columns_ == 0 || columns_ > kNarrowest; }

    void update(std::uint64_t sent, bool force) {
        if (terminal_size::resized()) {
            columns_ = terminal_size::columns(console_);
            force = true;
        }
        if (dots_) {
            std::fputc('.', console_);
            std::fflush(console_);
            return;
        }
        if (!fits()) {
            // The terminal became too narrow: the line is cleared and the dots go on from here.
            clear();
            dots_ = true;
            update(sent, false);
            return;
        }
        const Clock::time_point now = Clock::now();
        if (!force && drawn_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
        last_draw_ = now;
        drawn_ = true;
        draw(sent, now, nullptr);
    }
    void finish(std::uint64_t sent, bool ok) {
        if (dots_) {
            std::fputs(ok ? ".\n" : "\n", console_);
        } else {
            draw(sent, Clock::now(), ok ? "done" : "failed");
            std::fputc('\n', console_);
        }
        std::fflush(console_);
    }

private:
    static constexpr int kWidth = 20;      // the bar's cells in its widest form
    static constexpr int kLeastCells = 5;  // the bar's cells in its narrowest form
    static constexpr int kNarrowest = 4;   // "100%": the narrowest form
    std::FILE* console_;
    std::uint64_t total_;
    int columns_;  // the terminal's width; 0: not known, so the widest form is drawn
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_draw_{};
    bool drawn_ = false;
    bool dots_ = false;
    std::size_t shown_ = 0;  // characters of the last drawing, cleared by the next

    // The most characters a drawing may have: the last column is left free, so the cursor
    // never wraps to the next row.
    std::size_t room() const {
        return columns_ == 0 ? std::string::npos : static_cast<std::size_t>(columns_ - 1);
    }

    std::string bar(int cells, std::uint64_t sent) const {
        const auto filled =
            total_ == 0 ? cells
                        : static_cast<int>(sent * static_cast<std::uint64_t>(cells) / total_);
        std::string b = "[";
        b.append(static_cast<std::size_t>(filled), '#');
        b.append(static_cast<std::size_t>(cells - filled), '-');
        return b + "]";
    }

    // The widest form of the line that fits: the bar, the bytes, the percentage, the rate and
    // the time left (or the final state), dropping the rate, then the bytes, then narrowing
    // the bar, then dropping it and the time left.
    std::string compose(std::uint64_t sent, Clock::time_point now, const char* end_state) const {
        const double elapsed = seconds_between(start_, now);
        const double rate = elapsed > 0 ? static_cast<double>(sent) / elapsed : 0;
        const auto percent = total_ == 0 ? 100u : static_cast<unsigned>(sent * 100 / total_);
        char text[128];
        std::string tail;
        if (end_state != nullptr) {
            tail = end_state;
        } else if (rate > 0) {
            const auto left =
                static_cast<unsigned long>(static_cast<double>(total_ - sent) / rate + 0.5);
            std::snprintf(text, sizeof text, "%lu:%02lu left", left / 60, left % 60);
            tail = text;
        } else {
            tail = "--:-- left";
        }
        std::snprintf(text, sizeof text, "%llu of %llu bytes",
                      static_cast<unsigned long long>(sent),
                      static_cast<unsigned long long>(total_));
        const std::string bytes = text;
        std::snprintf(text, sizeof text, "%3u%%", percent);
        const std::string pct = text;
        std::snprintf(text, sizeof text, "%8.1f KiB/s", rate / 1024);
        const std::string speed = text;

        const std::size_t limit = room();
        const std::string wide = bar(kWidth, sent);
        for (const std::string& line : {wide + " " + bytes + " " + pct + " " + speed + "  " + tail,
                                        wide + " " + bytes + " " + pct + "  " + tail}) {
            if (line.size() <= limit) return line;
        }
        for (int cells = kWidth; cells >= kLeastCells; --cells) {
            const std::string line = bar(cells, sent) + " " + pct + "  " + tail;
            if (line.size() <= limit) return line;
        }
        const std::string line = pct + "  " + tail;
        return line.size() <= limit ? line : pct;
    }

    void draw(std::uint64_t sent, Clock::time_point now, const char* end_state) {
        std::string line = compose(sent, now, end_state);
        const std::size_t length = line.size();
        // What is left of the last drawing is cleared, as far as this width allows.
        const std::size_t clear_to = shown_ < room() ? shown_ : room();
        if (length < clear_to) line.append(clear_to - length, ' ');
        shown_ = length;
        std::fputc('\r', console_);
        std::fputs(line.c_str(), console_);
        std::fflush(console_);
    }

    void clear() {
        const std::size_t clear_to = shown_ < room() ? shown_ : room();
        std::fputc('\r', console_);
        for (std::size_t i = 0; i < clear_to; ++i) std::fputc(' ', console_);
        std::fputc('\r', console_);
        shown_ = 0;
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
    // The terminal's width is read now and again after each resize while the bar is drawn.
    std::optional<terminal_size::ResizeWatch> resize_watch;
    if (p.live_bar) resize_watch.emplace();
    LiveBar live(console, len);
    LiveBar* bar = p.live_bar && live.fits() ? &live : nullptr;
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
