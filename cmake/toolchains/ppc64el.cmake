# ppc64el, 64-bit POWER, little-endian: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/ppc64el.cmake
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(TAVRO_TRIPLET powerpc64le-linux-gnu)
set(TAVRO_QEMU ppc64le)
set(TAVRO_DEB_ARCH ppc64el)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
