#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "log/log.h"
#include "host/crash_line.h"

namespace {

std::string Line(const CrashFacts& f, size_t size = kCrashLineSize) {
    std::string out(size, '\x7f');
    const size_t n = FormatCrashLine(out.data(), size, f);
    EXPECT_EQ(n, std::strlen(out.c_str()));
    return out.c_str();
}

TEST(CrashLine, EachWayInTheAgreedWords) {
    struct Case {
        CrashFacts facts;
        const char* expected;
    };
    const Case cases[] = {
        {{0xC0000005, "GameAssembly.dll", 0x1A2B3C, 4242, CrashKind::Detour, "Transform.set_localPosition", 5},
         "[CRASH] Unhandled exception 0xC0000005 at GameAssembly.dll+0x1A2B3C on thread 4242: it passed through the "
         "patch's detour for Transform.set_localPosition (Layer 5)"},
        {{0xE06D7363, "UnityPlayer.dll", 0x10, 7, CrashKind::Detour, "InputManager.Update", 0},
         "[CRASH] Unhandled exception 0xE06D7363 at UnityPlayer.dll+0x10 on thread 7: it passed through the patch's "
         "detour for InputManager.Update (frame monitor)"},
        {{0x5, "QuenvarPerfPatch.dll", 0x0, 0, CrashKind::Inside, nullptr, 0},
         "[CRASH] Unhandled exception 0x00000005 at QuenvarPerfPatch.dll+0x0 on thread 0: inside "
         "QuenvarPerfPatch.dll"},
        // An address in no module: "?" and the address itself.
        {{0xE0434352, nullptr, 0xFFFFFFFFFFFFFFFFull, 4294967295u, CrashKind::Outside, nullptr, 0},
         "[CRASH] Unhandled exception 0xE0434352 at ?+0xFFFFFFFFFFFFFFFF on thread 4294967295: no detour of the "
         "patch was on this thread's way"},
        {{0xC00000FD, "", 0x8, 1, CrashKind::Outside, nullptr, 0},
         "[CRASH] Unhandled exception 0xC00000FD at ?+0x8 on thread 1: no detour of the patch was on this thread's "
         "way"},
        // A name with line ends and control bytes stays one line.
        {{0xC0000005, "evil\r\n[READY]\t.dll", 0xABC, 3, CrashKind::Detour, "Cursor.set_visible", 2},
         "[CRASH] Unhandled exception 0xC0000005 at evil??[READY]?.dll+0xABC on thread 3: it passed through the "
         "patch's detour for Cursor.set_visible (Layer 2)"},
        {{0xC0000005, "Spiel\xC3\xA4.dll", 0x1, 3, CrashKind::Detour, nullptr, 11},
         "[CRASH] Unhandled exception 0xC0000005 at Spiel\xC3\xA4.dll+0x1 on thread 3: it passed through the patch's "
         "detour for ? (Layer 11)"},
    };
    for (const Case& c : cases) EXPECT_EQ(Line(c.facts), c.expected);
}

TEST(CrashLine, LongestLineFitsAndSmallBuffersCutCleanly) {
    const std::string module(kModuleNameMax, 'M');
    CrashFacts f{0xFFFFFFFF, module.c_str(), ~0ull, 4294967295u, CrashKind::Detour,
                 "UniversalRenderer.CreateRenderGraphTexture(RenderTextureDescriptor)", 0};
    const std::string full = Line(f);
    EXPECT_NE(full.find("(frame monitor)"), std::string::npos) << "cut: " << full;
    for (size_t size : {size_t{1}, size_t{2}, size_t{9}, size_t{100}, full.size(), full.size() + 1}) {
        const std::string cut = Line(f, size);
        EXPECT_EQ(cut, full.substr(0, size - 1)) << size;
    }
    char none[1] = {'x'};
    EXPECT_EQ(FormatCrashLine(none, 0, f), 0u);
    EXPECT_EQ(none[0], 'x');
}

TEST(CrashLine, StampMatchesTheLogsOwn) {
    const unsigned stamps[][4] = {{0, 0, 0, 0}, {9, 5, 3, 7}, {23, 59, 59, 999}, {12, 30, 45, 100}};
    for (const auto& s : stamps) {
        char mine[32], logs[16];
        TextBuilder b(mine, sizeof mine);
        AppendStamp(b, s[0], s[1], s[2], s[3]);
        PatchLog::FormatStamp(logs, s[0], s[1], s[2], s[3]);
        EXPECT_STREQ(mine, logs);
    }
}

TEST(TextBuilderNumbers, HexAndDecimalAtTheEdges) {
    struct Case {
        bool hex;
        int64_t value;
        int digits;
        const char* expected;
    };
    const Case cases[] = {
        {true, 0, 1, "0"},   {true, 0, 8, "00000000"}, {true, 0xABCDEF, 2, "ABCDEF"},
        {true, -1, 1, "FFFFFFFFFFFFFFFF"}, {true, 0x1, 20, "0000000000000001"},
        {false, 0, 0, "0"},  {false, -1, 0, "-1"},     {false, INT64_MIN, 0, "-9223372036854775808"},
        {false, INT64_MAX, 0, "9223372036854775807"},
    };
    for (const Case& c : cases) {
        char out[40];
        TextBuilder b(out, sizeof out);
        if (c.hex) b.Hex(static_cast<uint64_t>(c.value), c.digits);
        else b.Decimal(c.value);
        EXPECT_STREQ(out, c.expected) << c.value;
    }
}

std::string Name(const std::u16string& path, size_t size = kModuleNameMax + 1) {
    std::string out(size, '\x7f');
    const size_t n = FileNameUtf8(path.data(), path.size(), out.data(), size);
    EXPECT_EQ(n, std::strlen(out.c_str()));
    return out.c_str();
}

TEST(ModuleFileName, OddPathsGiveOneLineOfValidText) {
    struct Case {
        std::u16string path;
        const char* expected;
    };
    const Case cases[] = {
        {u"C:\\Games\\Game\\GameAssembly.dll", "GameAssembly.dll"},
        {u"GameAssembly.dll", "GameAssembly.dll"},
        {u"Z:/home/player/game/UnityPlayer.dll", "UnityPlayer.dll"},
        {u"C:\\dir\\", ""},
        {u"", ""},
        {u"C:\\\u00c4rger\\Spiel\u00e4.dll", "Spiel\xC3\xA4.dll"},
        {u"\\\\?\\C:\\\u6e38\u620f.dll", "\xE6\xB8\xB8\xE6\x88\x8F.dll"},
        {u"x\\\U0001F600.dll", "\xF0\x9F\x98\x80.dll"},
        {u"x\\a\xD800.dll", "a?.dll"},        // lone high surrogate
        {u"x\\\xDC00" "b.dll", "?b.dll"},        // lone low surrogate
        {u"x\\a\r\nb\x7f.dll", "a??b?.dll"},
    };
    for (const Case& c : cases) EXPECT_EQ(Name(c.path), c.expected);
}

TEST(ModuleFileName, CutAtACharacterBoundary) {
    // 30 three-byte characters do not fit in 64 bytes: 21 of them do.
    const std::u16string path = u"C:\\" + std::u16string(30, u'\u6e38');
    const std::string name = Name(path);
    EXPECT_EQ(name.size(), 63u);
    const std::u16string emoji = u"C:\\a" + std::u16string(40, u'\xD83D') ;
    EXPECT_EQ(Name(emoji), "a" + std::string(40, '?')) << "lone surrogates one byte each";
    EXPECT_EQ(Name(u"C:\\\U0001F600", 4), "") << "a 4-byte character never half";
    EXPECT_EQ(Name(u"C:\\\U0001F600", 5), "\xF0\x9F\x98\x80");
}

// Random names and addresses: the line is always NUL-terminated within its
// buffer, one line, and keeps its fixed parts in order.
TEST(CrashLine, RandomNamesAndAddresses) {
    std::mt19937_64 random(24);
    for (int round = 0; round < 2000; ++round) {
        std::u16string path;
        const size_t length = random() % 100;
        for (size_t i = 0; i < length; ++i) path.push_back(static_cast<char16_t>(random() % 3 ? random() % 0x80 : random()));
        char module[kModuleNameMax + 1];
        FileNameUtf8(path.data(), path.size(), module, sizeof module);
        CrashFacts f{static_cast<uint32_t>(random()), module, random(), static_cast<uint32_t>(random()),
                     static_cast<CrashKind>(random() % 3), "Material.set_color", static_cast<int>(random() % 12)};
        const std::string line = Line(f);
        ASSERT_LT(line.size(), kCrashLineSize);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        EXPECT_EQ(line.rfind("[CRASH] Unhandled exception 0x", 0), 0u) << line;
        EXPECT_NE(line.find(" on thread "), std::string::npos) << line;
    }
}

}  // namespace
