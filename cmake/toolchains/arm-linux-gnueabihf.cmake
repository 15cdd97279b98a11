# 32-bit ARM, hard float (Debian armhf): g++-arm-linux-gnueabihf, qemu-user.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(UPNPAV_TRIPLE arm-linux-gnueabihf)
set(UPNPAV_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
