#include "cli/run_report.h"

#include <array>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "cli/console_tee.h"
#include "cli/input_file.h"
#include "cli/job.h"
#include "cli/sha256.h"
#include "core/console_lines.h"
#include "image/readers.h"
#include "output/output_file.h"
#include "output/payload.h"
#include "output/tile_files.h"
#include "tiles/tile_map.h"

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
    void key(const char* name) {
        separate();
        string(name);
        text += ": ";
        after_key_ = true;
    }
    void open(char bracket) {
        separate();
        text += bracket;
        ++depth_;
        empty_ = true;
    }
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

    void newline() {
        text += '\n';
        text.append(static_cast<std::size_t>(2 * depth_), ' ');
    }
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
        if (c >= 0xc2 && c <= 0xdf)
            n = 2, min = 0x80;
        else if (c >= 0xe0 && c <= 0xef)
            n = 3, min = 0x800;
        else if (c >= 0xf0 && c <= 0xf4)
            n = 4, min = 0x10000;
        else
            return 1;
        if (i + n > s.size()) return 1;
        std::uint32_t cp = c & (0x7fu >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80) return 1;
            cp = (cp << 6) | (d & 0x3fu);
        }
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
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t cr = line.rfind('\r');
        if (cr != std::string::npos) {
            line.erase(0, cr + 1);
            while (!line.empty() && line.back() == ' ') line.pop_back();  // the bar's padding
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// The SHA-256 of a regular file as lowercase hex, and its size; false for anything else.
bool file_digest(const std::string& name, std::string& hex, std::uint64_t& size) {
    std::uintmax_t measured = 0;
    long error = 0;
    std::FILE* f = open_input(name, measured, error);
    if (f == nullptr) return false;
    Sha256 sha;
    std::vector<std::uint8_t> chunk(1 << 16);
    std::uint64_t total = 0;
    bool ok = true;
    for (;;) {
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), f);
        if (n == 0) break;
        ok = ok && sha.update(chunk.data(), n);
        total += n;
    }
    ok = ok && std::ferror(f) == 0;
    std::fclose(f);
    std::array<std::uint8_t, 32> digest{};
    if (!ok || !sha.finish(digest)) return false;
    hex.clear();
    for (const std::uint8_t b : digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    size = total;
    return true;
}

std::string summary_text(int argc, const char* const* argv, const CommandLine& cmd,
                         const RunReport& r, int status, const std::string& console,
                         const std::string& warnings, const std::vector<WrittenFile>& files) {
    Json j;
    j.open('{');
    j.key("summary_version");
    j.number(1);
    j.key("version");
    j.value(PIXPORT_VERSION);
    j.key("command_line");
    j.open('[');
    for (int i = 0; i < argc; ++i) j.value(argv[i]);
    j.close(']');
    j.key("exit_status");
    j.number(status);
    j.key("console");
    j.open('[');
    for (const std::string& line : console_lines(console)) j.value(line);
    j.close(']');
    j.key("warnings");
    j.open('[');
    for (const std::string& line : console_lines(warnings)) j.value(line);
    j.close(']');

    j.key("input");
    j.open('{');
    j.key("name");
    j.value(cmd.input_name);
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
    if (r.pixel_layout != nullptr)
        j.number(r.payload_length);
    else
        j.null();
    j.key("files");
    j.open('[');
    for (const WrittenFile& f : files) {
        std::string hex;
        std::uint64_t size = f.size;
        const bool regular = f.whole && file_digest(f.name, hex, size);
        j.open('{');
        j.key("name");
        j.value(f.name);
        j.key("size");
        j.number(static_cast<std::int64_t>(size));
        j.key("sha256");
        if (regular)
            j.value(hex);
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
    j.close('}');

    j.key("upload");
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
    j.text += '\n';
    return j.text;
}

}  // namespace

void note_input(RunReport* report, const RunSettings& s, const ImageBuffer& buf) {
    if (report == nullptr) return;
    report->input_loaded = true;
    report->input_size = buf.loaded;
    if (s.pixel_mode == PixelMode::raw && !s.raw32_mode) {
        report->input_kind = "raw";
        return;
    }
    // What the header says, as the reader the first bytes pick describes it.
    const std::span<const std::uint8_t> file(buf.data, buf.loaded);
    if (const ImageReader* reader = image_reader_for(file)) {
        const ImageFacts facts = reader->describe(file);
        report->input_kind = facts.kind;
        report->colour_type = facts.colour_type;
        report->bit_depth = facts.bit_depth;
    }
}

void note_payload(RunReport* report, const ImageResult& image) {
    if (report == nullptr) return;
    report->width = image.picture.width;
    report->height = image.picture.height;
    report->payload_length = image.len;
    switch (image.layout) {
        case PixelLayout::raw: report->pixel_layout = "raw"; break;
        case PixelLayout::nibbles: report->pixel_layout = "indices4"; break;
        case PixelLayout::indices8: report->pixel_layout = "indices8"; break;
        case PixelLayout::rgb332: report->pixel_layout = "rgb332"; break;
        case PixelLayout::rgb565: report->pixel_layout = "rgb565"; break;
        case PixelLayout::bgrx32:
        case PixelLayout::bgra32: report->pixel_layout = "raw32"; break;
        case PixelLayout::stored: report->pixel_layout = "stored"; break;
        case PixelLayout::colour: break;  // the colour stage always turns it into indices
    }
    report->colours_before = image.colours_before;
    report->colours_after = image.colours_after;
}

void note_tiles(RunReport* report, const TileWork& work, const Picture& picture) {
    if (report == nullptr) return;
    report->tiles = true;
    report->tiles_distinct = work.set.tile_count;
    if (work.output == TileOutput::map_128) {
        report->tiles_total =
            std::int64_t{picture.width / kTileWidth} * (picture.height / kTileHeight);
        report->map_entries = static_cast<std::int64_t>(kMap128Entries);
    } else {
        report->tiles_total = std::int64_t{work.map.map_width} * work.map.map_height;
        report->map_entries = report->tiles_total;
    }
}

void note_tile_refusal(RunReport* report, const RunSettings& s, const Failure& failure) {
    if (report == nullptr) return;
    const std::int64_t* v = failure.numbers;
    switch (failure.kind) {
        case FailureKind::too_many_tiles:  // every tile stored: refused from the grid's size
            report->tiles_total = v[0];
            report->tiles_distinct = -1;
            break;
        case FailureKind::too_many_distinct_tiles:
            report->tiles_total = v[1] * v[2];
            report->tiles_distinct = v[0];
            break;
        case FailureKind::too_many_distinct_tiles_uncounted:
            report->tiles_total = v[1] * v[2];
            report->tiles_distinct = -1;
            break;
        default: return;
    }
    report->tiles = true;
    report->map_entries = s.tile_form == TileForm::map_128
                              ? static_cast<std::int64_t>(kMap128Entries)
                              : report->tiles_total;
}

void note_palette(RunReport* report, const ImageResult& image, bool written) {
    // The palette file holds the whole colour table.
    if (report != nullptr && written && image.palette_file) report->palette_entries = 256;
}

void note_port(RunReport* report, const RunSettings& s, const std::string& frame_name,
               bool opened) {
    if (report == nullptr || s.open_port == 0) return;
    report->upload_asked = true;
    report->port = !s.port_path.empty() ? s.port_path : "COM" + std::to_string(s.port_number);
    report->baud_rate = s.baud_rate;
    report->port_open = opened;
    if (!frame_name.empty()) {
        report->port_not_used = "--frame: the frame was written to a file instead";
    } else if (!opened) {
        report->port_not_used = "the port could not be opened";
    }
}

void note_upload(RunReport* report, const UploadProgress& progress, bool complete) {
    if (report == nullptr) return;
    report->upload_started = progress.started;
    report->upload_complete = complete;
    report->bytes_sent = progress.bytes_sent;
    report->seconds = progress.seconds;
    if (!progress.started) report->port_not_used = "the upload was not started (no key press)";
}

namespace {

// The summary is written also when the job fails, so it may name no file the job reads or
// writes: false with the failure when it names the input, OUTPUT or a file beside it (the
// palette file and the map file, whether or not the job comes to write them), the preview or
// the frame file.
bool summary_name_is_free(const CommandLine& cmd, const std::string& json_name, Failure& failure) {
    const RunSettings& s = cmd.settings;
    std::vector<std::pair<JobRole, std::string>> roles{{JobRole::input, cmd.input_name},
                                                       {JobRole::output, cmd.output_name}};
    roles.emplace_back(JobRole::palette_file, palette_file_name(s, cmd.output_name));
    if (tile_output_selected(s) && s.tile_form != TileForm::map_128) {
        const std::string map = map_file_name(cmd.output_name);
        if (!map.empty()) {
            roles.emplace_back(JobRole::map_file, map);
            roles.emplace_back(JobRole::palette_file, palette_file_name(s, map));
        }
    }
    if (!cmd.palette_name.empty()) roles.emplace_back(JobRole::input, cmd.palette_name);
    if (!cmd.preview_name.empty()) roles.emplace_back(JobRole::preview, cmd.preview_name);
    if (!cmd.frame_name.empty()) roles.emplace_back(JobRole::frame_file, cmd.frame_name);
    const std::string summary = output_target(json_name).identity;
    for (const auto& [role, name] : roles) {
        if (name != json_name && output_target(name).identity != summary) continue;
        failure = failure_of(FailureKind::same_file_twice, json_name);
        failure.numbers[0] = static_cast<std::int64_t>(JobRole::summary);
        failure.numbers[1] = static_cast<std::int64_t>(role);
        failure.detail = name;
        return false;
    }
    return true;
}

}  // namespace

int run_job_with_summary(int argc, const char* const* argv, JobIo& io,
                         const std::string& json_name) {
    RunReport report;
    JobIo job_io = io;
    job_io.report = &report;
    if (json_name.empty()) return run_job(argc, argv, job_io);
    {
        // Refused before the job, since the summary would follow even a failed one.
        CommandLine cmd;
        parse_command_line(argc, argv, cmd);
        Failure clash;
        if (!summary_name_is_free(cmd, json_name, clash)) {
            print_failure(io.out, io.err, clash);
            std::fflush(io.out);
            return kExitFailed;
        }
    }

    ConsoleTee out;
    ConsoleTee err;
    if (out.open(io.out)) job_io.out = out.stream();
    if (err.open(io.err)) job_io.err = err.stream();
    int status = run_job(argc, argv, job_io);
    if (!out.close() && status == kExitOk) status = kExitFailed;
    err.close();

    CommandLine cmd;
    parse_command_line(argc, argv, cmd);
    const std::vector<WrittenFile> files = written_files();
    const std::string text =
        summary_text(argc, argv, cmd, report, status, out.text(), err.text(), files);
    OutputFile summary;
    if (!summary.open(json_name) || !summary.write(text.data(), text.size()) || !summary.commit()) {
        print_failure(io.out, io.err,
                      failure_of(FailureKind::cant_save, json_name, summary.error()));
        std::fflush(io.out);
        return kExitFailed;
    }
    return status;
}

}  // namespace pixport
