# riscv64, 64-bit RISC-V (from Debian 13): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/riscv64.cmake
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(TAVRO_TRIPLET riscv64-linux-gnu)
set(TAVRO_QEMU riscv64)
set(TAVRO_DEB_ARCH riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
