// The Windows entry. The command line arrives as UTF-16 (wmain) and is handed on as UTF-8, the
// form every name has inside the tool; the file and port calls turn names back into UTF-16.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/process.h"
#include "core/wide_name.h"

namespace {

// Console lines show the names as given, in UTF-8. A pipe or a file gets those bytes as they
// are. A console window decodes what it is sent by its output code page, so while the tool runs
// that is UTF-8; the console is shared with the shell and whatever runs after, so the old page
// is put back at the end, and on Ctrl-C, Ctrl-Break or a closed window, which end the process
// otherwise. The console must get each line whole, in one write, for a character's bytes to be
// decoded together: the C runtime's text mode may hand it byte by byte or recode the bytes
// through its own locale, so standard output is binary there (a console starts a new line at
// LF by itself) and flushed in whole buffers, as it is on a pipe.
std::atomic<UINT> g_saved_code_page{0};  // taken once, by the end or by the handler's thread

void restore_code_page() {
    const UINT saved = g_saved_code_page.exchange(0);
    if (saved != 0) SetConsoleOutputCP(saved);
}

BOOL WINAPI restore_on_console_event(DWORD) {
    std::fflush(stdout);  // the lines so far, while the page still reads them
    restore_code_page();
    return FALSE;  // the system's handling goes on and ends the process
}

void use_utf8_console() {
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) == 0) return;
    _setmode(_fileno(stdout), _O_BINARY);
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    const UINT old = GetConsoleOutputCP();
    if (old == 0 || old == CP_UTF8) return;
    if (SetConsoleCtrlHandler(restore_on_console_event, TRUE) == 0) return;
    g_saved_code_page = old;
    if (SetConsoleOutputCP(CP_UTF8) == 0) g_saved_code_page = 0;
}

}  // namespace

// The C runtime's wide entry (linked with -municode); no header declares it.
int wmain(int argc, wchar_t** argv);

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(pixport::utf8_name(argv[i]));
    std::vector<const char*> pointers;
    for (const std::string& a : args) pointers.push_back(a.c_str());
    pointers.push_back(nullptr);

    use_utf8_console();
    const int status = pixport::run_process(argc, pointers.data());
    std::fflush(stdout);
    std::fflush(stderr);
    restore_code_page();
    return status;
}
