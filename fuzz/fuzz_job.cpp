// Runs one whole job in process on a fuzzed input file and a fuzzed option list.
//
// Input layout: the first line holds the options, separated by spaces; the rest is the input
// file. A first line that begins with "B" names the input "in.bmp" (automatic image mode),
// anything else "in.raw". The token "@o" makes the output name "o" (shorter than three
// characters); "@p" and "@f" add --preview= and --frame= with a name in the work folder.
// Options that would open a serial port are dropped: the fuzzer writes files only, and only in
// its folder, so a --preview=, --frame= or --palette= of its own making is dropped too.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/job.h"
#include "core/image_buffer.h"

namespace {

// Smaller than the tool's buffer, so inputs near and past the capacity are cheap to make and
// every bound check against it is exercised.
constexpr std::size_t kCapacity = PIXPORT_FUZZ_BUFFER_BYTES;

struct Workspace {
    std::string folder;
    std::uint8_t* buffer = nullptr;
    std::FILE* sink = nullptr;
    // The work folder goes when the process ends, so runs leave nothing in /tmp.
    ~Workspace() {
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
};

Workspace& workspace() {
    static Workspace ws = [] {
        Workspace w;
        char tmpl[] = "/tmp/pixport-fuzz-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        if (dir == nullptr) std::abort();
        w.folder = dir;
        w.buffer = pixport::reserve_image_buffer(kCapacity);
        w.sink = std::fopen("/dev/null", "w");
        if (w.buffer == nullptr || w.sink == nullptr) std::abort();
        return w;
    }();
    return ws;
}

bool opens_a_port(const std::string& option) {
    return option.size() >= 2 && option[0] == '-' &&
           (option[1] == 'p' || (option.size() >= 4 && option.compare(1, 3, "com") == 0));
}

bool names_a_file(const std::string& option) {
    return option.starts_with("--preview=") || option.starts_with("--frame=") ||
           option.starts_with("--palette=");
}

// Everything a job made, whatever its name: the next job starts from an empty folder.
void remove_outputs(const std::string& folder) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::filesystem::remove_all(entry.path(), ec);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Workspace& ws = workspace();
    const auto* begin = reinterpret_cast<const char*>(data);
    const char* newline = static_cast<const char*>(std::memchr(begin, '\n', size));
    const std::size_t line_size =
        newline == nullptr ? size : static_cast<std::size_t>(newline - begin);
    const std::string line(begin, line_size);
    const std::uint8_t* file = newline == nullptr ? data + size : data + line_size + 1;
    const std::size_t file_size = static_cast<std::size_t>(data + size - file);

    const std::string input = ws.folder + (line.empty() || line[0] != 'B' ? "/in.raw" : "/in.bmp");
    std::string output = ws.folder + "/out.bin";
    std::vector<std::string> options;
    std::size_t pos = line.empty() || line[0] != 'B' ? 0 : 1;
    while (pos < line.size()) {
        std::size_t end = line.find(' ', pos);
        if (end == std::string::npos) end = line.size();
        std::string token = line.substr(pos, end - pos);
        if (token == "@o") {
            output = ws.folder + "/o";
        } else if (token == "@p") {
            options.push_back("--preview=" + ws.folder + "/p.png");
        } else if (token == "@f") {
            options.push_back("--frame=" + ws.folder + "/f.bin");
        } else if (!token.empty() && !opens_a_port(token) && !names_a_file(token) &&
                   token.find('\0') == std::string::npos) {
            options.push_back(token);
        }
        pos = end + 1;
    }

    if (std::FILE* f = std::fopen(input.c_str(), "wb")) {
        if (file_size != 0) std::fwrite(file, 1, file_size, f);
        std::fclose(f);
    }

    std::vector<const char*> argv{"pixport", input.c_str(), output.c_str()};
    for (const auto& o : options) argv.push_back(o.c_str());
    argv.push_back(nullptr);

    pixport::JobIo io;
    io.out = ws.sink;
    io.err = ws.sink;
    io.buffer.data = ws.buffer;
    io.buffer.capacity = kCapacity;
    pixport::run_job(static_cast<int>(argv.size() - 1), argv.data(), io);
    // The next job gets a buffer that is zero again, as a new process would.
    pixport::reset_image_buffer(ws.buffer, kCapacity);
    remove_outputs(ws.folder);
    return 0;
}
