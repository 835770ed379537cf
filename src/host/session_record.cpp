#include "host/session_record.h"

#include <cstring>

namespace {

constexpr const char* kHeader = "QuenvarPerfPatch session 1";

struct KindName {
    CrashKind kind;
    const char* name;
};
constexpr KindName kKindNames[] = {
    {CrashKind::Detour, "detour"},
    {CrashKind::Inside, "inside"},
    {CrashKind::Outside, "outside"},
};

const char* KindText(const SessionRecord& r) {
    if (!r.crash_named) return "none";
    for (const KindName& k : kKindNames)
        if (k.kind == r.kind) return k.name;
    return "none";
}

// The value of `key=` on its own line within [text, text + size), as a
// pointer and length; false when absent.
bool Find(const char* text, size_t size, const char* key, const char** value, size_t* length) {
    const size_t key_length = std::strlen(key);
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && text[end] != '\n') ++end;
        if (end - at > key_length && std::memcmp(text + at, key, key_length) == 0 && text[at + key_length] == '=') {
            *value = text + at + key_length + 1;
            *length = end - at - key_length - 1;
            return true;
        }
        at = end + 1;
    }
    return false;
}

// A small signed number; `fallback` for anything else.
int Number(const char* text, size_t size, const char* key, int fallback) {
    const char* v;
    size_t n;
    if (!Find(text, size, key, &v, &n) || n == 0 || n > 4) return fallback;
    size_t i = 0;
    const bool negative = v[0] == '-';
    if (negative) ++i;
    if (i == n) return fallback;
    int value = 0;
    for (; i < n; ++i) {
        if (v[i] < '0' || v[i] > '9') return fallback;
        value = value * 10 + (v[i] - '0');
    }
    return negative ? -value : value;
}

bool Is(const char* text, size_t size, const char* key, const char* word) {
    const char* v;
    size_t n;
    return Find(text, size, key, &v, &n) && n == std::strlen(word) && std::memcmp(v, word, n) == 0;
}

}  // namespace

void EncodeSessionRecord(const SessionRecord& r, char* out) {
    TextBuilder b(out, kSessionRecordSize);
    // Text() turns line ends into '?': each field's own line end by Char().
    b.Text(kHeader);
    b.Char('\n');
    b.Text("state=");
    b.Text(r.crashed ? "crashed" : "running");
    b.Char('\n');
    b.Text("crash=");
    b.Text(KindText(r));
    b.Char('\n');
    b.Text("row=");
    b.Decimal(r.row);
    b.Char('\n');
    b.Text("layer=");
    b.Decimal(r.layer);
    b.Char('\n');
    b.Text("earlier_layer=");
    b.Decimal(r.earlier_layer);
    b.Char('\n');
    b.Text("line=");
    b.Text(r.line);
    b.Char('\n');
    // Padding up to the fixed size, the last byte a line end.
    size_t n = b.length();
    while (n + 1 < kSessionRecordSize) out[n++] = ' ';
    out[kSessionRecordSize - 1] = '\n';
}

bool DecodeSessionRecord(const char* text, size_t size, SessionRecord* r) {
    *r = SessionRecord{};
    const size_t header = std::strlen(kHeader);
    if (size < header + 1 || std::memcmp(text, kHeader, header) != 0 || text[header] != '\n') return false;
    r->crashed = Is(text, size, "state", "crashed");
    for (const KindName& k : kKindNames) {
        if (Is(text, size, "crash", k.name)) {
            r->crash_named = true;
            r->kind = k.kind;
        }
    }
    r->row = Number(text, size, "row", -1);
    r->layer = Number(text, size, "layer", -1);
    r->earlier_layer = Number(text, size, "earlier_layer", -1);
    const char* v;
    size_t n;
    if (Find(text, size, "line", &v, &n)) {
        // The encoder's replacements, and a NUL read as any control byte.
        TextBuilder line(r->line, sizeof r->line);
        for (size_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(v[i]);
            line.Char(c < 0x20 || c == 0x7F ? '?' : v[i]);
        }
    }
    return true;
}
