# Cross-compiles the Windows x86-64 programs with Debian's mingw-w64 (g++ with POSIX threads, the
# same C++ library as the Linux build). The libraries come from scripts/windows-libraries: pass
# its folder as BRIMHOLD_WINDOWS_LIBRARIES, or leave it out and the script runs (building the
# libraries once, then reusing them).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# try_compile projects read this file again; hand them the folder rather than run the script.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRIMHOLD_WINDOWS_LIBRARIES)
if(NOT BRIMHOLD_WINDOWS_LIBRARIES)
  execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-libraries
                  OUTPUT_VARIABLE libraries OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "scripts/windows-libraries failed")
  endif()
  set(BRIMHOLD_WINDOWS_LIBRARIES ${libraries} CACHE PATH "Libraries built for Windows")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${BRIMHOLD_WINDOWS_LIBRARIES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program carries its C and C++ runtime and the threads library, so an .exe needs only
# the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Windows programs the build runs (tests, test discovery) run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
