#pragma once

// Code pages and the conversions between the machine's ANSI texts, UTF-16 and the host's UTF-8 names.

#include <array>
#include <string>
#include <string_view>

#include <windows.h>

#include "platform/machine.h"

namespace veyra::platform::detail {

UINT AnsiCodePageOf(const Machine& machine);
UINT OemCodePageOf(const Machine& machine);
bool IsKnownCodePage(UINT codePage);
UINT ResolveCodePage(UINT codePage); // CP_ACP, CP_OEMCP, CP_THREAD_ACP to a number
extern const std::array<unsigned char, 256> kFoldCase;
inline unsigned char FoldCase(unsigned char c) { // code page 1252 upper case
    return kFoldCase[c];
}
unsigned char LowerCase(unsigned char c);
bool EqualNoCase(std::string_view a, std::string_view b);
// Host file names are UTF-8; Windows names are in the machine's ANSI code page.
std::string AnsiToHost(std::string_view ansi);
// False when a character has no ANSI form; it is then replaced by '?'.
bool HostToAnsi(std::string_view host, std::string& ansi);
std::u16string AnsiToUtf16(std::string_view ansi);
std::string Utf16ToAnsi(std::u16string_view text);
// For text read before its machine is installed (a Wine prefix's registry, at load).
std::string Utf16ToCodePage(UINT codePage, std::u16string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
// Decodes the one UTF-8 sequence at text[i] (U+FFFD for a malformed one) and moves i past its bytes.
void AppendUtf8Sequence(std::string_view text, size_t& i, std::u16string& out);

} // namespace veyra::platform::detail
