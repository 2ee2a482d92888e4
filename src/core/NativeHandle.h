#pragma once

namespace varnel {

// A file as the system's own calls know it: a HANDLE on Windows, a file
// descriptor elsewhere.
#ifdef _WIN32
using NativeFileHandle = void*;
#else
using NativeFileHandle = int;
#endif

} // namespace varnel
