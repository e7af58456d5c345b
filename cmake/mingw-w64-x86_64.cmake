# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix thread model).
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DZEMVORA_ASSETGEN=<assetgen built for this machine>
#
# Needs g++-mingw-w64-x86-64-posix, libz-mingw-w64-dev (zlib for the target)
# and libboost-dev (Boost is used header-only).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZEMVORA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZEMVORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEMVORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZEMVORA_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW sysroot only, programs from the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ZEMVORA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The executables carry their C++ runtime, libgcc and winpthread, so that they
# run without any DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)

# Boost is header-only here, and the host's /usr/include must stay out of the
# cross compiler's sight: a folder in the build tree holds only a link to the
# host's boost/ headers.
set(ZEMVORA_HOST_BOOST_HEADERS "/usr/include/boost" CACHE PATH "The build machine's boost/ header folder")
set(_zemvora_boost_include "${CMAKE_BINARY_DIR}/mingw-boost/include")
if(EXISTS "${ZEMVORA_HOST_BOOST_HEADERS}/version.hpp" AND NOT EXISTS "${_zemvora_boost_include}/boost")
  file(MAKE_DIRECTORY "${_zemvora_boost_include}")
  file(CREATE_LINK "${ZEMVORA_HOST_BOOST_HEADERS}" "${_zemvora_boost_include}/boost" SYMBOLIC)
endif()
set(Boost_INCLUDE_DIR "${_zemvora_boost_include}" CACHE PATH "Boost headers for the target")
set(Boost_NO_BOOST_CMAKE ON)
set(Boost_NO_SYSTEM_PATHS ON)
