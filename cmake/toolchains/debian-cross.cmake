# Shared by the toolchain files beside it: Debian's cross compiler for
# TAVRO_TRIPLET and that machine kind's multiarch libraries, installed on
# this one (dpkg --add-architecture, then libhdf5-dev:ARCH and the like).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TAVRO_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TAVRO_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TAVRO_TRIPLET})
# The target's libraries only, under this machine's own folders; programs
# (h5cc among them, which multiarch installs for the target) from here.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(PKG_CONFIG_EXECUTABLE ${TAVRO_TRIPLET}-pkg-config CACHE FILEPATH "")
# What runs the target's programs here: qemu-user, called directly.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${TAVRO_QEMU}-static -L /)
