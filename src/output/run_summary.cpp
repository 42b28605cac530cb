/*
 * Turns a RunSummary, and the RunReport it points to, into an indented JSON document and writes it
 * as an output file of its own. summary_text drives a small Json writer key by key. Each key()
 * must be followed by exactly one value or one opened bracket, and every open() must be matched by
 * a close(). The writer's separate() adds the commas, newlines and indents from its depth and
 * empty state. Console and warning text pass through console_lines first. Report fields the job
 * never filled (negative counts, null names, zero sizes) come out as JSON null.
 */
#include "output/run_summary.h"

#include <cstdio>
#include <string_view>
#include <utility>

#include "output/job_files.h"
#include "output/output_file.h"

namespace pixport {

namespace {

// A JSON document, written key by key.
class Json {
public:
    std::string text;

    void string(std::string_view s) {
        text += '"';
        for (std::size_t i = 0; i < s.size();) {
            const auto c = static_cast<unsigned char>(s[i]);
            const std::size_t n = utf8_length(s, i);
            // n above 1 means a valid sequence was found; a single ASCII byte or a stray byte
            // gives 1 and is handled below.
            if (n > 1) {
                text.append(s.substr(i, n));
                i += n;
                continue;
            }
            ++i;
            if (c == '"' || c == '\\') {
                text += '\\';
                text += static_cast<char>(c);
            } else if (c == '\n') {
                text += "\\n";
            } else if (c == '\t') {
                text += "\\t";
            } else if (c < 0x20 || c >= 0x7f) {
                // Control characters, and bytes that are not UTF-8, by their Latin-1 reading.
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                text += esc;
            } else {
                text += static_cast<char>(c);
            }
        }
        text += '"';
    }
    // after_key_ makes the next separate() skip its comma and newline, so the value lands on the
    // key's own line after the colon.
    void key(const char* name) {
        separate();
        string(name);
        text += ": ";
        after_key_ = true;
    }
    // The bracket is itself an element of its parent, so separate() runs first. It then starts out
    // empty, so its first element gets no comma.
    void open(char bracket) {
        separate();
        text += bracket;
        ++depth_;
        empty_ = true;
    }
    // depth_ is lowered before the newline, so a closing bracket lines up with its parent's
    // indent. An empty bracket closes on the same line, as [] or {}. empty_ ends false, so the
    // parent's next element gets a comma.
    void close(char bracket) {
        --depth_;
        if (!empty_) newline();
        text += bracket;
        empty_ = false;
    }
    void value(std::string_view s) {
        separate();
        string(s);
    }
    void number(std::int64_t v) {
        separate();
        text += std::to_string(v);
    }
    // Three decimals: 1.5 seconds prints as 1.500.
    void real(double v) {
        separate();
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.3f", v);
        text += buf;
    }
    void boolean(bool v) {
        separate();
        text += v ? "true" : "false";
    }
    void null() {
        separate();
        text += "null";
    }
    void maybe(const char* s) {
        if (s != nullptr)
            value(s);
        else
            null();
    }

private:
    int depth_ = 0;
    bool after_key_ = false;  // the value of a key follows on its line
    bool empty_ = true;       // nothing yet inside the open bracket

    // Two spaces per open bracket: at depth 2 a line starts with four spaces.
    void newline() {
        text += '\n';
        text.append(static_cast<std::size_t>(2 * depth_), ' ');
    }
    // Runs before every value and bracket. A value right after a key stays on that line. Otherwise
    // a comma follows any earlier element, and inside a bracket each element starts a new indented
    // line; at depth 0 no newline is written.
    void separate() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (!empty_) text += ',';
        if (depth_ > 0) newline();
        empty_ = false;
    }
    // The length of the well-formed UTF-8 sequence at `i`, or 1.
    static std::size_t utf8_length(std::string_view s, std::size_t i) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t min = 0;
        // The lead byte fixes the length and the smallest code point that length may encode. C0,
        // C1 and F5 to FF lead no valid sequence, so they fall through to 1.
        if (c >= 0xc2 && c <= 0xdf)
            n = 2, min = 0x80;
        else if (c >= 0xe0 && c <= 0xef)
            n = 3, min = 0x800;
        else if (c >= 0xf0 && c <= 0xf4)
            n = 4, min = 0x10000;
        else
            return 1;
        // A sequence cut off by the end of the string is escaped byte by byte.
        if (i + n > s.size()) return 1;
        // Keeps the lead byte's payload bits: 0x7f >> 2 is 0x1f (five bits) for n = 2, 0x0f for n
        // = 3, and 0x07 for n = 4.
        std::uint32_t cp = c & (0x7fu >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80) return 1;
            cp = (cp << 6) | (d & 0x3fu);
        }
        // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), code points past 0x10FFFF,
        // and UTF-16 surrogates.
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 1;
        return n;
    }
};

// The lines of console text as a terminal shows them: a line redrawn in place (after "\r")
// counts as what it shows last.
std::vector<std::string> console_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // A CR LF line end loses its CR first, so only redraw CRs remain.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t cr = line.rfind('\r');
        // Keeps what follows the last CR: " 10%\r 55%  " becomes " 55%" once the trailing spaces
        // go.
        if (cr != std::string::npos) {
            line.erase(0, cr + 1);
            while (!line.empty() && line.back() == ' ') line.pop_back();  // the bar's padding
        }
        lines.push_back(std::move(line));
        // A final newline ends the loop without adding an empty line. Text without a final newline
        // still yields its last line, and empty text yields none.
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::string summary_text(const RunSummary& run) {
    // A run with no report is written from a default RunReport, whose fields all come out null,
    // false or empty.
    const RunReport empty;
    const RunReport& r = run.report != nullptr ? *run.report : empty;
    const std::vector<SummaryFile>& files = run.files;
    Json j;
    j.open('{');
    j.key("summary_version");
    j.number(1);
    j.key("version");
    j.value(PIXPORT_VERSION);
    j.key("command_line");
    j.open('[');
    for (const char* argument : run.command_line) j.value(argument);
    j.close(']');
    j.key("exit_status");
    j.number(run.exit_status);
    j.key("console");
    j.open('[');
    for (const std::string& line : console_lines(run.console)) j.value(line);
    j.close(']');
    j.key("warnings");
    j.open('[');
    for (const std::string& line : console_lines(run.warnings)) j.value(line);
    j.close(']');

    j.key("input");
    j.open('{');
    j.key("name");
    j.value(run.input_name);
    j.key("size");
    if (r.input_loaded)
        j.number(static_cast<std::int64_t>(r.input_size));
    else
        j.null();
    j.key("kind");
    j.maybe(r.input_kind);
    j.key("width");
    if (r.width > 0)
        j.number(r.width);
    else
        j.null();
    j.key("height");
    if (r.height > 0)
        j.number(r.height);
    else
        j.null();
    j.key("colour_type");
    j.maybe(r.colour_type);
    j.key("bit_depth");
    // A bit depth is given only when a colour type is known, so raw input shows null here.
    if (r.colour_type != nullptr)
        j.number(r.bit_depth);
    else
        j.null();
    j.close('}');

    j.key("output");
    j.open('{');
    j.key("pixel_layout");
    j.maybe(r.pixel_layout);
    j.key("payload_length");
    // The length is shown only once the payload is final, as pixel_layout marks.
    if (r.pixel_layout != nullptr)
        j.number(r.payload_length);
    else
        j.null();
    j.key("files");
    j.open('[');
    for (const SummaryFile& f : files) {
        j.open('{');
        j.key("name");
        j.value(f.name);
        j.key("size");
        j.number(static_cast<std::int64_t>(f.size));
        j.key("sha256");
        if (!f.sha256.empty())
            j.value(f.sha256);
        else
            j.null();
        j.close('}');
    }
    j.close(']');
    j.key("tiles");
    if (r.tiles) {
        j.open('{');
        j.key("total");
        j.number(r.tiles_total);
        j.key("distinct");
        // -1 means the tiles were never counted, because a refusal came first.
        if (r.tiles_distinct >= 0)
            j.number(r.tiles_distinct);
        else
            j.null();
        j.key("map_entries");
        j.number(r.map_entries);
        j.close('}');
    } else {
        j.null();
    }
    j.key("palette_entries");
    // The job's files are put in place together or not at all.
    if (r.palette_entries >= 0 && !files.empty())
        j.number(r.palette_entries);
    else
        j.null();
    j.key("colour_reduction");
    // colours_before of -1 means no colour reduction ran; then colours_after is not written.
    if (r.colours_before >= 0) {
        j.open('{');
        j.key("before");
        j.number(r.colours_before);
        j.key("after");
        j.number(r.colours_after);
        j.close('}');
    } else {
        j.null();
    }
    j.key("frames");
    // A sheet's frames are shown only with a final payload. With 4 frames and a payload of 4096,
    // bytes is 1024 and the offsets are 0, 1024, 2048 and 3072.
    if (r.frames != 0 && r.pixel_layout != nullptr) {
        // Each frame's bytes are an equal part of the payload, one after another.
        const std::int64_t bytes = r.payload_length / r.frames;
        j.open('{');
        j.key("count");
        j.number(r.frames);
        j.key("width");
        j.number(r.frame_width);
        j.key("height");
        j.number(r.frame_height);
        j.key("bytes");
        j.number(bytes);
        j.key("left_out");
        j.number(r.frames_left_out);
        j.key("offsets");
        j.open('[');
        for (std::uint32_t k = 0; k < r.frames; ++k) j.number(bytes * k);
        j.close(']');
        j.close('}');
    } else {
        j.null();
    }
    j.close('}');

    j.key("upload");
    // not_used is null once the upload started. Otherwise it holds the recorded reason, or a fixed
    // reason when none was recorded.
    if (r.upload_asked) {
        j.open('{');
        j.key("port");
        j.value(r.port);
        j.key("baud_rate");
        j.number(r.baud_rate);
        j.key("complete");
        j.boolean(r.upload_complete);
        j.key("bytes_sent");
        j.number(static_cast<std::int64_t>(r.bytes_sent));
        j.key("seconds");
        j.real(r.seconds);
        j.key("not_used");
        if (r.upload_started)
            j.null();
        else
            j.value(r.port_not_used.empty() ? "the job ended before the upload" : r.port_not_used);
        j.close('}');
    } else {
        j.null();
    }
    j.close('}');
    // The document ends in a newline.
    j.text += '\n';
    return j.text;
}

// Renders the whole text before anything is saved. The && means commit runs only after save
// succeeded, and either failure leaves its reason in failure.
bool write_run_summary(const std::string& name, const RunSummary& run, Failure& failure) {
    const std::string text = summary_text(run);
    JobFiles files;
    return files.save(
               name, [&](OutputFile& out) { return out.write(text.data(), text.size()); },
               failure) &&
           files.commit(failure);
}

}  // namespace pixport
