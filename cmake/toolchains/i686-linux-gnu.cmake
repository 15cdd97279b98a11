# 32-bit x86: g++-i686-linux-gnu, qemu-user.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(UPNPAV_TRIPLE i686-linux-gnu)
set(UPNPAV_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
