# Cross-compiling for 64-bit Windows with Debian's mingw-w64 packages; the
# programs then run under wine.
#   Core only:  cmake -S . -B build/win-core -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVARNEL_BUILD_GUI=OFF
#   With Qt:    cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=<qt>/lib/cmake/Qt6/qt.toolchain.cmake \
#                   -DQT_CHAINLOAD_TOOLCHAIN_FILE=$PWD/cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

# The posix-thread compilers: the win32-thread ones (the default alternative)
# have no std::thread or std::mutex, and Qt for Windows is built with these.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ run-time is linked as DLLs (libstdc++-6, libgcc_s_seh-1,
# libwinpthread-1), never statically: Qt's DLLs bring their own copy, and two
# run-times in one process do not share exceptions, allocations or locks.
# The folders that hold them, for running the programs here and for shipping,
# as the compiler itself finds them: their place carries its version. In the
# cache, where scripts/build-windows.sh reads them from the build it made.
set(runtime_dirs "")
foreach(dll IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
        OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    # A run-time it does not know comes back as the bare name.
    if(NOT status EQUAL 0 OR NOT IS_ABSOLUTE "${dll_path}" OR NOT EXISTS "${dll_path}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where its ${dll} is")
    endif()
    get_filename_component(dll_dir "${dll_path}" DIRECTORY)
    get_filename_component(dll_dir "${dll_dir}" REALPATH)
    list(APPEND runtime_dirs "${dll_dir}")
endforeach()
list(REMOVE_DUPLICATES runtime_dirs)
set(VARNEL_MINGW_RUNTIME_DIRS ${runtime_dirs} CACHE INTERNAL "Folders of the mingw-w64 run-time DLLs")

# Debian installs wine's 64-bit loader outside PATH.
find_program(VARNEL_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VARNEL_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VARNEL_WINE})
endif()
