# armhf, 32-bit ARM with hardware floating point: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TAVRO_TRIPLET arm-linux-gnueabihf)
set(TAVRO_QEMU arm)
set(TAVRO_DEB_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
