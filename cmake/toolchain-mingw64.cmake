# Cross toolchain: x86_64 Windows executables from Debian's mingw-w64 (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TRELLAN_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER   ${TRELLAN_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRELLAN_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${TRELLAN_TRIPLE}-windres)

get_filename_component(_trellan_repo "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(DEFINED ENV{TRELLAN_DEPS})
  set(TRELLAN_DEPS_PREFIX "$ENV{TRELLAN_DEPS}/mingw64")
else()
  set(TRELLAN_DEPS_PREFIX "${_trellan_repo}/.deps/mingw64")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${TRELLAN_TRIPLE} ${TRELLAN_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A static runtime: the executables run on a clean Windows without extra DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
