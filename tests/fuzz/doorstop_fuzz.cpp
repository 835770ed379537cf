// The loader-configuration reader (doorstop_config.ini) on any text. Its
// answer must not change with CR LF line ends, with a byte-order mark in
// front, or with a trailing section other than General/UnityDoorstop; and a
// trailing [UnityDoorstop] or [General] section decides it with its own
// `enabled` line.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "host/environment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool enabled = ParseDoorstopEnabled(text);

    std::string crlf;
    crlf.reserve(size * 2);
    for (char c : text) {
        if (c == '\n') crlf.push_back('\r');
        crlf.push_back(c);
    }
    FUZZ_CHECK(ParseDoorstopEnabled(crlf) == enabled);
    if (!text.starts_with("\xEF\xBB\xBF")) FUZZ_CHECK(ParseDoorstopEnabled("\xEF\xBB\xBF" + text) == enabled);

    FUZZ_CHECK(ParseDoorstopEnabled(text + "\n[Preloader]\nenabled=true\nenabled=false\n") == enabled);
    FUZZ_CHECK(ParseDoorstopEnabled(text + "\n[UnityDoorstop]\nenabled = true\n"));
    FUZZ_CHECK(!ParseDoorstopEnabled(text + "\n[ general ]\r\nEnabled=OFF ; loader off\n"));
    // A value that is no boolean word leaves the answer as it was.
    FUZZ_CHECK(ParseDoorstopEnabled(text + "\n[General]\nenabled=yes\nenabled=maybe\n"));
    return 0;
}
