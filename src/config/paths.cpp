#include "config/paths.h"

static size_t LastSeparator(const std::u16string& path) {
    return path.find_last_of(u"\\/");
}

std::u16string DirectoryOfPath(const std::u16string& path) {
    const size_t sep = LastSeparator(path);
    return sep == std::u16string::npos ? u"." : path.substr(0, sep);
}

std::u16string FileNameOfPath(const std::u16string& path) {
    const size_t sep = LastSeparator(path);
    return sep == std::u16string::npos ? path : path.substr(sep + 1);
}
