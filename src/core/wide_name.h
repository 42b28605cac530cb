// Names inside the tool are UTF-8 strings. On Windows the entry turns the UTF-16 command line
// into UTF-8, and every file and device call turns the name back into UTF-16 here, at the
// system boundary. Windows allows a name to hold a lone surrogate, which UTF-8 proper cannot
// carry; such a code unit is encoded like any other code point (the generalized UTF-8 known as
// WTF-8), so every name survives the round trip unchanged and always reaches the file it names.
// The rule is plain C++ and builds on every system, so its tests run everywhere; only the
// Windows files call it.
#pragma once

#include <string>

namespace pixport {

// The UTF-16 form of a name. False (and `wide` empty) when `utf8` is not a sequence this
// encoding produces, for example a name cut inside a character: such a name opens nothing,
// rather than some file of a similar name.
bool wide_name(const std::string& utf8, std::wstring& wide);

// The UTF-8 form of a UTF-16 name; every name has one.
std::string utf8_name(const std::wstring& wide);

}  // namespace pixport
