#include "config/settings.h"

PatchSettings g_settings;

const char* CompatModeWord(int32_t mode) {
    switch (mode) {
        case 0: return "auto";
        case 1: return "0";
        default: return "1";
    }
}
