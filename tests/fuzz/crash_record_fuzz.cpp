// The session record as the next start reads it (a file anything may have
// written over) and the crash line built from a module's name: decoding
// never reads past the input, a decoded record encodes to the fixed size and
// reads back the same, and every line stays one line within its buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "host/crash_line.h"
#include "host/session_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exactly the input's bytes, so a read past them is a sanitizer report.
    char* text = new char[size ? size : 1];
    std::memcpy(text, data, size);
    SessionRecord record;
    if (DecodeSessionRecord(text, size, &record)) {
        char bytes[kSessionRecordSize];
        EncodeSessionRecord(record, bytes);
        FUZZ_CHECK(bytes[kSessionRecordSize - 1] == '\n');
        FUZZ_CHECK(std::memchr(bytes, '\0', sizeof bytes) == nullptr);
        SessionRecord again;
        FUZZ_CHECK(DecodeSessionRecord(bytes, sizeof bytes, &again));
        FUZZ_CHECK(again.crashed == record.crashed && again.crash_named == record.crash_named);
        FUZZ_CHECK(!record.crash_named || again.kind == record.kind);
        FUZZ_CHECK(again.row == record.row && again.layer == record.layer);
        FUZZ_CHECK(again.earlier_layer == record.earlier_layer);
        FUZZ_CHECK(std::strcmp(again.line, record.line) == 0);
    }
    for (const char* c = record.line; *c; ++c) FUZZ_CHECK(static_cast<unsigned char>(*c) >= 0x20 && *c != 0x7F);
    delete[] text;

    // The same bytes as a UTF-16 module path.
    const size_t units = size / 2;
    char16_t* path = new char16_t[units ? units : 1];
    std::memcpy(path, data, units * 2);
    char module[kModuleNameMax + 1];
    const size_t n = FileNameUtf8(path, units, module, sizeof module);
    FUZZ_CHECK(n < sizeof module && module[n] == '\0' && std::strlen(module) == n);
    delete[] path;
    CrashFacts facts{size > 3 ? static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24)
                              : 0xC0000005u,
                     module, size * 0x9E3779B97F4A7C15ull, static_cast<uint32_t>(size), static_cast<CrashKind>(size % 3),
                     "UniversalRenderer.CreateRenderGraphTexture(RenderTextureDescriptor)", static_cast<int>(size % 12)};
    char line[kCrashLineSize];
    const size_t length = FormatCrashLine(line, sizeof line, facts);
    FUZZ_CHECK(length < sizeof line && std::strlen(line) == length);
    for (size_t i = 0; i < length; ++i) FUZZ_CHECK(static_cast<unsigned char>(line[i]) >= 0x20 && line[i] != 0x7F);
    // The longest label and name never cut the line's end.
    FUZZ_CHECK(length > 0 && line[length - 1] != ' ');
    return 0;
}
