// Text from a settings file made safe for a terminal: a file saved in
// another encoding may hold NUL bytes, control characters or bytes that are
// not UTF-8, which would cut the output short or garble the screen.
#pragma once

#include <string>
#include <string_view>

// Well-formed UTF-8 stays as it is, except control characters: C0 controls
// and DEL become "\xHH", C1 controls "\u0080" ... "\u009F". Every byte of an
// ill-formed sequence becomes "\xHH".
std::string Printable(std::string_view text);
