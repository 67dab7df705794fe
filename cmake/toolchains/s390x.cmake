# s390x, big-endian: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(TAVRO_TRIPLET s390x-linux-gnu)
set(TAVRO_QEMU s390x)
set(TAVRO_DEB_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
