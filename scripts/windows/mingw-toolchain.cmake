# Cross-compiles for 64-bit Windows with MinGW-w64's "posix" thread model
# (the win32 model has no std::mutex or std::thread). The GCC runtime,
# libstdc++ and winpthread are linked in statically so that the program
# needs no DLL besides the system's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TOV_MINGW_TRIPLE}-windres)

# Where the pinned libraries were installed (scripts/windows/build-deps.sh).
if(NOT TOV_WINDOWS_DEPS AND DEFINED ENV{TOV_WINDOWS_DEPS})
  set(TOV_WINDOWS_DEPS $ENV{TOV_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${TOV_MINGW_TRIPLE} ${TOV_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
# Windows 10 APIs (Toolhelp32, CNG, FlashWindowEx are older; this keeps
# the declarations of the newer ones the loader asks for available).
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")

# pkg-config looks only into the cross libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${TOV_WINDOWS_DEPS}/lib/pkgconfig:${TOV_WINDOWS_DEPS}/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
