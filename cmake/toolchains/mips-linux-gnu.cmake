# 32-bit big-endian MIPS: g++-mips-linux-gnu, qemu-user.  qemu traps
# misaligned word loads here, so a run also proves the aligned access.
set(CMAKE_SYSTEM_PROCESSOR mips)
set(UPNPAV_TRIPLE mips-linux-gnu)
set(UPNPAV_QEMU qemu-mips)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
