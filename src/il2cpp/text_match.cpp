// Name matching and PE header reading: no runtime calls, no Win32 calls.
#include <cstring>

#include "il2cpp/il2cpp_api.h"

namespace {

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCaseN(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

// `name` is longer than ".dll" and ends in it (any case).
bool HasDllSuffix(const char* name, size_t length) {
    return length > 4 && EqualsNoCaseN(name + length - 4, ".dll", 4);
}

// `with_suffix` minus its ".dll" equals `plain`, ignoring case.
bool EqualsWithoutSuffix(const char* with_suffix, const char* plain) {
    const size_t length = std::strlen(with_suffix);
    if (!HasDllSuffix(with_suffix, length)) return false;
    return std::strlen(plain) == length - 4 && EqualsNoCaseN(with_suffix, plain, length - 4);
}

}  // namespace

bool EqualsNoCase(const char* a, const char* b) {
    if (!a || !b) return false;
    const size_t length = std::strlen(a);
    return std::strlen(b) == length && EqualsNoCaseN(a, b, length);
}

bool ContainsNoCase(const char* text, const char* fragment) {
    if (!text || !fragment || !*text || !*fragment) return false;
    const size_t text_length = std::strlen(text);
    const size_t fragment_length = std::strlen(fragment);
    for (size_t i = 0; i + fragment_length <= text_length; ++i) {
        if (EqualsNoCaseN(text + i, fragment, fragment_length)) return true;
    }
    return false;
}

bool ImageNameMatches(const char* requested, const char* image_name) {
    if (!requested || !image_name) return false;
    return EqualsNoCase(requested, image_name) || EqualsWithoutSuffix(requested, image_name) ||
           EqualsWithoutSuffix(image_name, requested);
}

bool ReadPeImageSize(const void* module, uint64_t* size) {
    if (!module) return false;
    const auto* base = static_cast<const unsigned char*>(module);
    if (base[0] != 'M' || base[1] != 'Z') return false;
    uint32_t pe_offset;
    std::memcpy(&pe_offset, base + 0x3C, sizeof pe_offset);
    const unsigned char* pe = base + pe_offset;
    if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return false;
    uint32_t size_of_image;
    std::memcpy(&size_of_image, pe + 0x50, sizeof size_of_image);
    *size = size_of_image;
    return true;
}
