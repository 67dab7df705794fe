# armel, 32-bit ARM with software floating point: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armel.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TAVRO_TRIPLET arm-linux-gnueabi)
set(TAVRO_QEMU arm)
set(TAVRO_DEB_ARCH armel)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
