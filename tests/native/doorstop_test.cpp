#include <gtest/gtest.h>

#include "host/environment.h"

namespace {

TEST(ParseDoorstopEnabled, SectionKeyAndValueRules) {
    struct Case { const char* name; std::string text; bool enabled; };
    const Case cases[] = {
        {"unity doorstop section", "[UnityDoorstop]\nenabled=true\n", true},
        {"general section", "[General]\nenabled = 1\n", true},
        {"case and blanks and comment", "[ unitydoorstop ]\r\nENABLED  =  TRUE ; loader on\r\n", true},
        {"before any header", "enabled=true\n", false},
        {"other section", "[Preloader]\nenabled=true\n", false},
        {"later no wins", "[General]\nenabled=true\nenabled=no\n", false},
        {"unknown value keeps", "[General]\nenabled=true\nenabled=maybe\n", true},
        {"empty value keeps", "[General]\nenabled=on\nenabled=\n", true},
        {"leaving the section", "[General]\nenabled=yes\n[Other]\nenabled=no\n", true},
        {"leading bom", "\xEF\xBB\xBF[General]\nenabled=true", true},
        {"bom on a later line", "[General]\n\xEF\xBB\xBF" "enabled=true\n", false},
        {"only a bom", "\xEF\xBB\xBF", false},
        {"hash comment", "[General]\nenabled=true#x\n", true},
        {"key with suffix", "[General]\nenabled2=true\n", false},
        {"empty header", "[]\nenabled=true\n", false},
        {"empty text", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseDoorstopEnabled(c.text), c.enabled) << c.name;
}

}  // namespace
