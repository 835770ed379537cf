#include "host/crash_line.h"

void TextBuilder::Char(char c) {
    if (length_ + 1 >= size_) return;
    out_[length_++] = c;
    out_[length_] = '\0';
}

void TextBuilder::Text(const char* text) {
    if (text == nullptr) return;
    for (; *text; ++text) {
        const unsigned char c = static_cast<unsigned char>(*text);
        Char(c < 0x20 || c == 0x7F ? '?' : *text);
    }
}

void TextBuilder::Hex(uint64_t value, int min_digits) {
    char digits[16];
    int n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    } while (value != 0 && n < 16);
    for (int pad = n; pad < min_digits && pad < 16; ++pad) Char('0');
    while (n > 0) Char(digits[--n]);
}

void TextBuilder::Decimal(int64_t value) {
    // Negated as unsigned, so the most negative value prints too.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    if (value < 0) Char('-');
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (n > 0) Char(digits[--n]);
}

namespace {
void Digits(TextBuilder& b, unsigned value, int count) {
    char d[3];
    for (int i = count - 1; i >= 0; --i, value /= 10) d[i] = static_cast<char>('0' + value % 10);
    for (int i = 0; i < count; ++i) b.Char(d[i]);
}
}  // namespace

void AppendStamp(TextBuilder& b, unsigned hour, unsigned minute, unsigned second, unsigned millisecond) {
    b.Char('[');
    Digits(b, hour, 2);
    b.Char(':');
    Digits(b, minute, 2);
    b.Char(':');
    Digits(b, second, 2);
    b.Char('.');
    Digits(b, millisecond, 3);
    b.Text("] ");
}

size_t FormatCrashLine(char* out, size_t size, const CrashFacts& f) {
    TextBuilder b(out, size);
    b.Text("[CRASH] Unhandled exception 0x");
    b.Hex(f.code, 8);
    b.Text(" at ");
    b.Text(f.module != nullptr && f.module[0] != '\0' ? f.module : "?");
    b.Text("+0x");
    b.Hex(f.offset, 1);
    b.Text(" on thread ");
    b.Decimal(f.thread);
    switch (f.kind) {
        case CrashKind::Detour:
            b.Text(": it passed through the patch's detour for ");
            b.Text(f.label != nullptr ? f.label : "?");
            if (f.layer > 0) {
                b.Text(" (Layer ");
                b.Decimal(f.layer);
                b.Char(')');
            } else {
                b.Text(" (frame monitor)");
            }
            break;
        case CrashKind::Inside: b.Text(": inside QuenvarPerfPatch.dll"); break;
        case CrashKind::Outside: b.Text(": no detour of the patch was on this thread's way"); break;
    }
    return b.length();
}

size_t FileNameUtf8(const char16_t* path, size_t length, char* out, size_t size) {
    if (size == 0) return 0;
    size_t start = 0;
    for (size_t i = 0; i < length; ++i)
        if (path[i] == u'\\' || path[i] == u'/') start = i + 1;
    size_t n = 0;
    for (size_t i = start; i < length; ++i) {
        uint32_t c = path[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && path[i + 1] >= 0xDC00 && path[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (path[i + 1] - 0xDC00);
            ++i;
        } else if ((c >= 0xD800 && c <= 0xDFFF) || c < 0x20 || c == 0x7F) {
            c = '?';
        }
        char bytes[4];
        size_t count;
        if (c < 0x80) {
            bytes[0] = static_cast<char>(c);
            count = 1;
        } else if (c < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | (c >> 6));
            bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
            count = 2;
        } else if (c < 0x10000) {
            bytes[0] = static_cast<char>(0xE0 | (c >> 12));
            bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
            count = 3;
        } else {
            bytes[0] = static_cast<char>(0xF0 | (c >> 18));
            bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
            count = 4;
        }
        if (n + count >= size) break;
        for (size_t k = 0; k < count; ++k) out[n++] = bytes[k];
    }
    out[n] = '\0';
    return n;
}
