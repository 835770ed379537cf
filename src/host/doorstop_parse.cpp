#include <cctype>

#include "config/config_parse.h"
#include "host/environment.h"

static bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool ParseDoorstopEnabled(std::string_view text) {
    if (text.size() > 2 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        text.remove_prefix(3);
    bool result = false;
    bool in_section = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        line = line.substr(0, line.find(';'));
        line = line.substr(0, line.find('#'));
        line = TrimAscii(line);
        if (line.empty()) continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            const std::string_view name = TrimAscii(line.substr(1, line.size() - 2));
            in_section = IEquals(name, "General") || IEquals(name, "UnityDoorstop");
            continue;
        }
        const size_t eq = line.find('=');
        if (!in_section || eq == std::string_view::npos) continue;
        if (!IEquals(TrimAscii(line.substr(0, eq)), "enabled")) continue;
        const std::string_view value = TrimAscii(line.substr(eq + 1));
        for (const char* word : {"true", "1", "yes", "on"})
            if (IEquals(value, word)) result = true;
        for (const char* word : {"false", "0", "no", "off"})
            if (IEquals(value, word)) result = false;
    }
    return result;
}
