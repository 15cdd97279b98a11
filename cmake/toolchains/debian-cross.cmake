# Shared by the toolchain files beside it: Debian's cross compilers for
# UPNPAV_TRIPLE, the target's own files only, and qemu-user to run what is
# built (ctest, test discovery, the install test).
#   UPNPAV_TRIPLE      GNU triple of the Debian cross packages (g++-TRIPLE)
#   UPNPAV_QEMU        qemu-user binary for the CPU
# Libraries built for the target elsewhere (GoogleTest, libxml2) are found
# when their prefix is given with -DCMAKE_FIND_ROOT_PATH=PREFIX.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${UPNPAV_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${UPNPAV_TRIPLE}-g++)

# The cross packages keep the target's C library under /usr/TRIPLE.
set(UPNPAV_TARGET_SYSROOT /usr/${UPNPAV_TRIPLE})
list(APPEND CMAKE_FIND_ROOT_PATH ${UPNPAV_TARGET_SYSROOT})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers for the target alone: its .pc files in the given
# prefixes and in Debian's multiarch folder for the triple, never the host's.
# Not from inside a try_compile: it shares the process environment but not
# the prefixes given on the command line.
get_property(_upnpav_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT _upnpav_in_try_compile)
  set(_upnpav_pc_dirs)
  foreach(_root ${CMAKE_FIND_ROOT_PATH})
    list(APPEND _upnpav_pc_dirs ${_root}/lib/pkgconfig ${_root}/share/pkgconfig)
  endforeach()
  list(APPEND _upnpav_pc_dirs /usr/lib/${UPNPAV_TRIPLE}/pkgconfig)
  list(JOIN _upnpav_pc_dirs ":" _upnpav_pc_dirs)
  set(ENV{PKG_CONFIG_LIBDIR} "${_upnpav_pc_dirs}")
  set(ENV{PKG_CONFIG_PATH} "")
endif()

# The loader and C library of the cross packages, also for every child a test
# forks: without the library path the cross ld.so may pick a multiarch
# libc.so.6 of another build from the host and crash.
set(CMAKE_CROSSCOMPILING_EMULATOR ${UPNPAV_QEMU} -L ${UPNPAV_TARGET_SYSROOT}
    -E LD_LIBRARY_PATH=${UPNPAV_TARGET_SYSROOT}/lib)
