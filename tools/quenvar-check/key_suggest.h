// The closest known configuration key to a misspelt one.
#pragma once

#include <cstddef>
#include <string_view>

// Edits turning `a` into `b`: insert, delete or replace one byte, or swap two
// neighbouring bytes (a common typing slip).
size_t EditDistance(std::string_view a, std::string_view b);

struct KeySuggestion {
    std::string_view key;  // empty: no known key is close enough
    bool case_only;        // differs from `key` only in letter case
};

// Letter case is ignored in the comparison; a key qualifies when it is at most
// one edit per four of its characters away (at least one, at most three).
// Ties go to the earlier key of the table. The legacy key is never offered.
KeySuggestion ClosestKnownKey(std::string_view unknown);
