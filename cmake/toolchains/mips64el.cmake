# mips64el, 64-bit MIPS, little-endian (Debian 12): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mips64el.cmake
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(TAVRO_TRIPLET mips64el-linux-gnuabi64)
set(TAVRO_QEMU mips64el)
set(TAVRO_DEB_ARCH mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
