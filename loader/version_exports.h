/* Every export of the system's version.dll, in one list for the assembly
 * stubs (version_proxy_stubs.S) and the resolver (version_proxy.cpp).
 * X(index, name) */
#ifndef QUENVAR_VERSION_EXPORTS_H
#define QUENVAR_VERSION_EXPORTS_H

#define VERSION_EXPORTS(X)             \
    X(0, GetFileVersionInfoA)          \
    X(1, GetFileVersionInfoByHandle)   \
    X(2, GetFileVersionInfoExA)        \
    X(3, GetFileVersionInfoExW)        \
    X(4, GetFileVersionInfoSizeA)      \
    X(5, GetFileVersionInfoSizeExA)    \
    X(6, GetFileVersionInfoSizeExW)    \
    X(7, GetFileVersionInfoSizeW)      \
    X(8, GetFileVersionInfoW)          \
    X(9, VerFindFileA)                 \
    X(10, VerFindFileW)                \
    X(11, VerInstallFileA)             \
    X(12, VerInstallFileW)             \
    X(13, VerLanguageNameA)            \
    X(14, VerLanguageNameW)            \
    X(15, VerQueryValueA)              \
    X(16, VerQueryValueW)

#define VERSION_EXPORT_COUNT 17

#endif
