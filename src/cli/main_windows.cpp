// The Windows entry. The command line arrives as UTF-16 (wmain) and is handed on as UTF-8, the
// form every name has inside the tool; the file and port calls turn names back into UTF-16.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/process.h"
#include "cli/wide_name_windows.h"

namespace {

// Console lines show the names as given, in UTF-8. A pipe or a file gets those bytes as they
// are. A console window decodes what it is sent by its output code page, so for the run that is
// UTF-8; the console is shared with the shell and what runs after, so the old page is put back
// at the end, and on Ctrl-C, Ctrl-Break or a closed window, which end the process otherwise.
// The handler runs on a thread of its own, so the page is taken out once, by whoever comes first.
std::atomic<UINT> g_saved_code_page{0};

void restore_code_page() {
    const UINT saved = g_saved_code_page.exchange(0);
    if (saved != 0) SetConsoleOutputCP(saved);
}

BOOL WINAPI restore_on_console_event(DWORD) {
    restore_code_page();
    return FALSE;  // the system's handling goes on and ends the process
}

bool is_console(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

void use_utf8_console() {
    if (!is_console(STD_OUTPUT_HANDLE) && !is_console(STD_ERROR_HANDLE)) return;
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
