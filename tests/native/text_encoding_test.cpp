#include <gtest/gtest.h>

#include <string>

#include "config/text_encoding.h"

namespace {

TEST(Utf8ToUtf16, ConvertsAndReplacesIllFormedSequences) {
    EXPECT_EQ(Utf8ToUtf16("Game.exe"), u"Game.exe");
    EXPECT_EQ(Utf8ToUtf16("\xC3\xA9t\xC3\xA9"), u"\u00E9t\u00E9");
    EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x8E\xAE"), u"\U0001F3AE");
    EXPECT_EQ(Utf8ToUtf16("a\xFFz"), u"a\uFFFDz");
    EXPECT_EQ(Utf8ToUtf16("a\xE2\x82z"), u"a\uFFFDz");  // truncated sequence
    EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
}

TEST(Utf16ToUtf8, ConvertsPairsAndReplacesLoneSurrogates) {
    EXPECT_EQ(Utf16ToUtf8(u"G\u00E4me\u20AC\U0001F3AE.exe"), "G\xC3\xA4me\xE2\x82\xAC\xF0\x9F\x8E\xAE.exe");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(u"a\xD83C" u"b")), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(u"a\xD83C")), "a\xEF\xBF\xBD");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(u"\xDFAE\xD83C")), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(u"\0x", 2)), std::string("\0x", 2));
}

// Files as Notepad and other editors save them. Bytes are spelled out, so
// the byte order is visible in each case.
TEST(FileTextToUtf8, ConvertsUtf16WithItsMarkAndLeavesEverythingElse) {
    struct Case { const char* name; std::string bytes; FileEncoding encoding; std::string text; };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"UTF-16 LE", std::string("\xFF\xFE" "e\0=\0" "\xE9\0" "\r\0\n\0", 12), FileEncoding::Utf16Le,
         "e=\xC3\xA9\r\n"},
        {"UTF-16 BE", std::string("\xFE\xFF" "\0e\0=" "\0\xE9" "\0\r\0\n", 12), FileEncoding::Utf16Be,
         "e=\xC3\xA9\r\n"},
        {"a surrogate pair", "\xFF\xFE\x3C\xD8\xAE\xDF", FileEncoding::Utf16Le, "\xF0\x9F\x8E\xAE"},
        {"a lone high surrogate before a letter", std::string("\xFF\xFE\x3C\xD8" "a\0", 6), FileEncoding::Utf16Le,
         fffd + "a"},
        {"a lone high surrogate at the end", std::string("\xFF\xFE" "a\0" "\x3C\xD8", 6), FileEncoding::Utf16Le,
         "a" + fffd},
        {"a lone low surrogate", "\xFF\xFE\xAE\xDF", FileEncoding::Utf16Le, fffd},
        {"a pair in reverse order", "\xFF\xFE\xAE\xDF\x3C\xD8", FileEncoding::Utf16Le, fffd + fffd},
        {"an odd length", std::string("\xFF\xFE" "a\0" "b", 5), FileEncoding::Utf16Le, "a" + fffd},
        {"an odd length ending in a high surrogate", "\xFE\xFF\xD8\x3C\xDF", FileEncoding::Utf16Be, fffd + fffd},
        {"the mark alone", "\xFF\xFE", FileEncoding::Utf16Le, ""},
        {"the mark and half a unit", "\xFE\xFF" "a", FileEncoding::Utf16Be, fffd},
        {"a NUL character", std::string("\xFF\xFE\0\0" "a\0", 6), FileEncoding::Utf16Le, std::string("\0a", 2)},
        {"a second mark is a character", std::string("\xFF\xFE\xFF\xFE" "a\0", 6), FileEncoding::Utf16Le,
         "\xEF\xBB\xBF" "a"},
        // Without a UTF-16 mark at the very start the bytes are the text.
        {"UTF-8 with its mark", "\xEF\xBB\xBF" "a=1\n", FileEncoding::AsIs, "\xEF\xBB\xBF" "a=1\n"},
        {"UTF-16 LE without a mark", std::string("a\0=\0" "1\0", 6), FileEncoding::AsIs, std::string("a\0=\0" "1\0", 6)},
        {"a mark later in the file", "a\xFF\xFE", FileEncoding::AsIs, "a\xFF\xFE"},
        {"one byte of a mark", "\xFF", FileEncoding::AsIs, "\xFF"},
        {"nothing", "", FileEncoding::AsIs, ""},
    };
    for (const Case& c : cases) {
        std::string contents = c.bytes;
        EXPECT_EQ(FileTextToUtf8(contents), c.encoding) << c.name;
        EXPECT_EQ(contents, c.text) << c.name;
    }
}

// Text that is well-formed either way converts back to the very same bytes.
TEST(FileTextToUtf8, RoundTripOfWellFormedText) {
    const std::string text = "\xEF\xBB\xBF[General]\r\ntarget_process=G\xC3\xA4me\xF0\x9F\x8E\xAE.exe\r\n; \xE2\x82\xAC\n";
    for (const bool big_endian : {false, true}) {
        std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
        for (const char16_t unit : Utf8ToUtf16(text)) {
            const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
            bytes += big_endian ? high : low;
            bytes += big_endian ? low : high;
        }
        EXPECT_EQ(FileTextToUtf8(bytes), big_endian ? FileEncoding::Utf16Be : FileEncoding::Utf16Le);
        EXPECT_EQ(bytes, text) << big_endian;
    }
}

}  // namespace
