// Text conversions between the settings file, the parser (UTF-8) and the
// Windows file names (UTF-16). Portable; nothing here reads files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// UTF-8 to UTF-16; each ill-formed sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

enum class FileEncoding : uint8_t {
    AsIs,     // no UTF-16 byte-order mark: the bytes are the text
    Utf16Le,  // FF FE
    Utf16Be,  // FE FF
};

// Notepad's "Unicode" save is UTF-16 with a byte-order mark: such a file is
// converted in place to UTF-8 without the mark (an odd last byte becomes
// U+FFFD); any other file is left as it is. Returns what was found.
FileEncoding FileTextToUtf8(std::string& contents);

// "UTF-16 LE" and "UTF-16 BE"; empty for AsIs.
const char* FileEncodingName(FileEncoding encoding);
