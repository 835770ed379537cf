// The bridge's portable helpers: name matching and the PE size read.
#include <gtest/gtest.h>

#include <cstring>

#include "il2cpp/il2cpp_api.h"

namespace {

TEST(ContainsNoCase, Cases) {
    struct Case {
        const char* text;
        const char* fragment;
        bool expected;
    };
    const Case cases[] = {
        {"writeIndex", "write", true},
        {"m_WriteCursor", "write", true},
        {"READPOS", "read", true},
        {"head", "read", false},
        {"wri", "write", false},  // fragment longer than text
        {"", "write", false},
        {"write", "", false},
        {nullptr, "write", false},
        {"write", nullptr, false},
        {"abc", "ABC", true},
        {"a\xC4" "b", "\xE4", false},  // only ASCII letters fold
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContainsNoCase(c.text, c.fragment), c.expected)
            << (c.text ? c.text : "(null)") << " / " << (c.fragment ? c.fragment : "(null)");
    }
}

TEST(ImageNameMatches, Cases) {
    struct Case {
        const char* requested;
        const char* image;
        bool expected;
    };
    const Case cases[] = {
        {"Game.Input.dll", "Game.Input.dll", true},
        {"Game.Input.dll", "game.input.DLL", true},
        {"Game.Input.dll", "Game.Input", true},
        {"Game.Input", "Game.Input.dll", true},
        {"GAME.INPUT", "Game.Input.Dll", true},
        {"Game.Input.dll", "Game.Input.exe", false},
        {"Game.dll", "Game.Input.dll", false},
        {"Game", "Game.dll", true},
        {"Game.dll", "Game", true},
        {".dll", "", false},  // an extension alone names nothing
        {"", ".dll", false},
        {"a.dll", "a.dll.dll", true},  // the image is the request plus ".dll"
        {nullptr, "Game.dll", false},
        {"Game.dll", nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImageNameMatches(c.requested, c.image), c.expected)
            << (c.requested ? c.requested : "(null)") << " vs " << (c.image ? c.image : "(null)");
    }
}

TEST(ReadPeImageSize, HeadersMustBeWhereTheyBelong) {
    unsigned char image[0x200] = {};
    image[0] = 'M';
    image[1] = 'Z';
    const uint32_t pe = 0x80;
    std::memcpy(image + 0x3C, &pe, 4);
    std::memcpy(image + pe, "PE\0\0", 4);
    const uint32_t size_of_image = 0x123000;
    std::memcpy(image + pe + 0x50, &size_of_image, 4);

    uint64_t size = 7;
    EXPECT_TRUE(ReadPeImageSize(image, &size));
    EXPECT_EQ(size, 0x123000u);

    image[pe + 2] = 'X';  // signature not followed by two zero bytes
    size = 7;
    EXPECT_FALSE(ReadPeImageSize(image, &size));
    EXPECT_EQ(size, 7u);
    image[pe + 2] = 0;
    image[1] = 'X';
    EXPECT_FALSE(ReadPeImageSize(image, &size));
    EXPECT_FALSE(ReadPeImageSize(nullptr, &size));
    EXPECT_EQ(size, 7u);
}

// ResolveWith through a fake export lookup: the required six decide, and a
// module without PE headers keeps the earlier size.
void* AllButMethodFromName(const void*, const char* name) {
    static int anything;
    return std::strcmp(name, "il2cpp_class_get_method_from_name") == 0 ? nullptr : &anything;
}
void* Everything(const void*, const char*) {
    static int anything;
    return &anything;
}

TEST(ResolveWith, RequiredEntriesAndSize) {
    unsigned char not_pe[0x100] = {};
    Il2CppApi api;
    api.module_size = 0x5000;
    EXPECT_TRUE(api.ResolveWith(not_pe, &Everything));
    EXPECT_EQ(api.module_base, not_pe);
    EXPECT_EQ(api.module_size, 0x5000u);
    EXPECT_FALSE(api.ResolveWith(not_pe, &AllButMethodFromName));
    EXPECT_EQ(api.class_get_method_from_name, nullptr);
    EXPECT_NE(api.class_from_name, nullptr);
    EXPECT_FALSE(api.ResolveWith(nullptr, &Everything));
}

}  // namespace
