#include "key_suggest.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "config/config_keys.h"

namespace {

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

size_t EditDistance(std::string_view a, std::string_view b) {
    // Optimal string alignment over three rows of the table.
    const size_t n = b.size();
    std::vector<size_t> before(n + 1), previous(n + 1), current(n + 1);
    for (size_t j = 0; j <= n; ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= n; ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                current[j] = std::min(current[j], before[j - 2] + 1);
        }
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[n];
}

KeySuggestion ClosestKnownKey(std::string_view unknown) {
    const std::string typed = LowerAscii(unknown);
    KeySuggestion best{{}, false};
    size_t best_distance = SIZE_MAX;
    for (const ConfigKey& k : kConfigKeys) {
        if (k.kind == ConfigKind::LegacyCoalesce) continue;
        const std::string_view name = k.name;
        const size_t distance = EditDistance(typed, LowerAscii(name));
        const size_t limit = std::clamp<size_t>(name.size() / 4, 1, 3);
        if (distance <= limit && distance < best_distance) {
            best_distance = distance;
            best = {name, distance == 0};
        }
    }
    return best;
}
