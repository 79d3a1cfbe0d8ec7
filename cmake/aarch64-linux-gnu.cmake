# Cross build for Linux on arm64 (aarch64) with Debian's cross compiler, run under qemu's user
# mode emulator when the build runs a program (test discovery, CTest).
#
# glibc comes from Debian's multiarch libc6-dev:arm64, which follows the stable updates, and
# not from libc6-dev-arm64-cross, which the cross compiler depends on and which lags behind
# them: its libraries and start files are found first (-B, -L), and its headers, which
# differ (among them the ones of _FORTIFY_SOURCE), stand in the search instead of the cross
# folder's own, while libstdc++'s headers keep their place before them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(RANDSTR_GLIBC_LIBRARIES /usr/lib/aarch64-linux-gnu)
# The flags with which the compiler finds the libraries that it links, for the scripts that
# name them (the notices and the record of the build).
set(RANDSTR_LIBRARY_FLAGS "-B${RANDSTR_GLIBC_LIBRARIES}/" CACHE STRING
    "Compiler flags that find the libraries linked in")
# In the C locale: the compiler translates what it prints where its messages are installed.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C LANGUAGE=
                        ${CMAKE_CXX_COMPILER} -xc++ -E -v /dev/null
                OUTPUT_QUIET ERROR_VARIABLE search RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not run: install g++-aarch64-linux-gnu")
endif()
if(NOT EXISTS /usr/include/aarch64-linux-gnu/gnu/stubs.h)
  message(FATAL_ERROR "no glibc headers for arm64: install libc6-dev:arm64 (dpkg --add-architecture arm64)")
endif()
string(REGEX REPLACE ".*#include <...> search starts here:\n(.*)End of search list.*" "\\1"
       search "${search}")
string(REGEX REPLACE "\n$" "" search "${search}")
string(REPLACE "\n" ";" search "${search}")
set(includes "-nostdinc")
foreach(dir IN LISTS search)
  string(STRIP "${dir}" dir)
  if(NOT dir MATCHES "/aarch64-linux-gnu/include$")
    string(APPEND includes " -isystem ${dir}")
  endif()
endforeach()
set(CMAKE_C_FLAGS_INIT "${includes}")
set(CMAKE_CXX_FLAGS_INIT "${includes}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${RANDSTR_LIBRARY_FLAGS} -L${RANDSTR_GLIBC_LIBRARIES}")

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# By its path: the end-to-end tests start it with the program, without a search of PATH.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64)
