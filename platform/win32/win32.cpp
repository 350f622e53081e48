// Win32 implementation of the platform services: the kernel32 imports themselves.
// Nothing is wrapped: platform.h declares each service as kernel32 exports it (stdcall, under
// its Windows name), and the program links kernel32, so every call goes straight to Windows.
#include "platform/platform.h"

// Windows' own separator; CreateFileA takes slashes too, but the names keep Windows' form.
const char DIRECTORYSEPARATOR = '\\';
