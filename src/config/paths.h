// The game executable's directory and file name (not this library's).
#pragma once

#include <string>

std::u16string ExecutableDirectory();
std::u16string ExecutableFileName();

// Path splitting at the last backslash or slash; portable.
std::u16string DirectoryOfPath(const std::u16string& path);  // "." when no separator
std::u16string FileNameOfPath(const std::u16string& path);   // whole path when no separator
