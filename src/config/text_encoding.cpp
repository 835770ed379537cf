#include "config/text_encoding.h"

namespace {

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < s.size()) {
        const unsigned char b0 = byte(i);
        if (b0 < 0x80) { out.push_back(b0); ++i; continue; }
        // Decode one sequence; on an ill-formed one emit U+FFFD for its
        // maximal valid prefix and resume after it.
        int need = 0;
        uint32_t cp = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; cp = b0 & 0x1F; }
        else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2; cp = b0 & 0x0F;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3; cp = b0 & 0x07;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else { out.push_back(0xFFFD); ++i; continue; }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= s.size()) { ok = false; break; }
            const unsigned char b = byte(j);
            const unsigned char l = (k == 0) ? lo : 0x80, h = (k == 0) ? hi : 0xBF;
            if (b < l || b > h) { ok = false; break; }
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!ok) { out.push_back(0xFFFD); i = j; continue; }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i = j;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        else if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        AppendUtf8(out, cp);
    }
    return out;
}

FileEncoding FileTextToUtf8(std::string& contents) {
    if (contents.size() < 2) return FileEncoding::AsIs;
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(contents[k]); };
    FileEncoding encoding;
    if (byte(0) == 0xFF && byte(1) == 0xFE) encoding = FileEncoding::Utf16Le;
    else if (byte(0) == 0xFE && byte(1) == 0xFF) encoding = FileEncoding::Utf16Be;
    else return FileEncoding::AsIs;
    const bool big_endian = encoding == FileEncoding::Utf16Be;
    std::u16string units;
    units.reserve(contents.size() / 2);
    size_t i = 2;
    for (; i + 1 < contents.size(); i += 2) {
        const unsigned first = byte(i), second = byte(i + 1);
        units.push_back(static_cast<char16_t>(big_endian ? (first << 8) | second : (second << 8) | first));
    }
    if (i < contents.size()) units.push_back(0xFFFD);  // half a unit: the file was cut short
    contents = Utf16ToUtf8(units);
    return encoding;
}

const char* FileEncodingName(FileEncoding encoding) {
    switch (encoding) {
        case FileEncoding::Utf16Le: return "UTF-16 LE";
        case FileEncoding::Utf16Be: return "UTF-16 BE";
        case FileEncoding::AsIs: break;
    }
    return "";
}
