#include <windows.h>

#include "core/failure_reason.h"
#include "core/wide_name.h"

namespace pixport {

std::string system_message(long code) {
    wchar_t* text = nullptr;
    // The system's message in the user's language, without inserts (the codes here carry no
    // arguments for them).
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message;
    if (n != 0 && text != nullptr) message.assign(text, n);
    if (text != nullptr) LocalFree(text);
    // Messages end in a full stop and CR LF, some with a space between; the line reads like
    // strerror's, which has neither, so a remedy can follow it.
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
        message.pop_back();
    }
    if (!message.empty() && message.back() == L'.') message.pop_back();
    if (message.empty()) return "error " + std::to_string(static_cast<unsigned long>(code));
    return utf8_name(message);
}

}  // namespace pixport
