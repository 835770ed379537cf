// The "[CRASH]" line and the text pieces it is made of, built without the
// C library's formatting, the heap or a lock: it is written from the
// unhandled-exception filter on a thread that may hold any of them.
#pragma once

#include <cstddef>
#include <cstdint>

// Appends to a fixed buffer; text that does not fit is cut, and the buffer
// always ends in a NUL.
class TextBuilder {
public:
    TextBuilder(char* out, size_t size) : out_(out), size_(size) {
        if (size_ > 0) out_[0] = '\0';
    }
    void Char(char c);
    // Control characters become '?': whatever a name holds, the line stays one line.
    void Text(const char* text);
    void Hex(uint64_t value, int min_digits);  // upper-case digits
    void Decimal(int64_t value);
    size_t length() const { return length_; }

private:
    char* out_;
    size_t size_;
    size_t length_ = 0;
};

// How the crashing thread met the patch.
enum class CrashKind : uint8_t {
    Detour,   // a detour (or its trampoline) was on the thread's way
    Inside,   // the patch's own code, no detour of it on the way
    Outside,  // no code of the patch on the way
};

struct CrashFacts {
    uint32_t code = 0;
    const char* module = nullptr;  // file name (UTF-8); null when the address is in no module
    uint64_t offset = 0;           // from the module's base, or the address itself
    uint32_t thread = 0;
    CrashKind kind = CrashKind::Outside;
    const char* label = nullptr;  // the hook row's label (Detour)
    int layer = 0;                // 1..11, 0 for the frame monitor's row (Detour)
};

inline constexpr size_t kCrashLineSize = 320;  // the longest line with a 64-byte module name fits
inline constexpr size_t kModuleNameMax = 64;

// "[hh:mm:ss.mmm] ", as the log stamps its lines.
void AppendStamp(TextBuilder& b, unsigned hour, unsigned minute, unsigned second, unsigned millisecond);

// The line without stamp or line end; returns its length.
size_t FormatCrashLine(char* out, size_t size, const CrashFacts& facts);

// The file name (after the last '\' or '/') of a UTF-16 path of `length`
// units as UTF-8, at most `size` - 1 bytes and never a partial character;
// unpaired surrogates and control characters become '?'.
size_t FileNameUtf8(const char16_t* path, size_t length, char* out, size_t size);
