# The man page, the Debian documentation files and a CPack DEB package:
# `make package` at the top builds build/tavro-test_<version>_<arch>.deb.

set(TAVRO_PACKAGE_NAME tavro-test)
set(TAVRO_MAINTAINER "TAVRO_test developers <tavro-test@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

# Debian wants man pages and changelogs compressed, reproducibly (-n).
set(tavro_compressed "")
foreach(pair "man/TAVRO_test.1:TAVRO_test.1.gz" "packaging/changelog:changelog.gz")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 target)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${target}
    COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/${source} ${PROJECT_BINARY_DIR}/${target}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
  list(APPEND tavro_compressed ${PROJECT_BINARY_DIR}/${target})
endforeach()
add_custom_target(tavro_docs ALL DEPENDS ${tavro_compressed})

install(FILES ${PROJECT_BINARY_DIR}/TAVRO_test.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
set(tavro_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TAVRO_PACKAGE_NAME})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${tavro_docdir})
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${tavro_docdir})

set(CPACK_GENERATOR DEB)
# BSD-3-Clause; packaging/copyright carries the same text in Debian's format.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_NAME ${TAVRO_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TAVRO_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build is packaged for the machine kind it was built for, which
# its toolchain file names in Debian's terms.
if(CMAKE_CROSSCOMPILING AND TAVRO_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TAVRO_DEB_ARCH})
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the binary's own libraries, as dpkg-shlibdeps sees them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "synthetic HDF-EOS5 swath file for testing readers")
set(CPACK_PACKAGE_DESCRIPTION "TAVRO_test writes one HDF-EOS5 swath file, TAVRO.test.he5, into the
current directory, through the HDF-EOS5 library on top of HDF5. The swath
has an appendable time axis grown from 1 to 255,555 steps, ten pressure
levels, a 10 x 10 test matrix and one 10 x 10 averaging-kernel matrix per
time step (about 102 MB), every value a fixed sentinel, plus two dimension
scales.

It is meant for people who test swath readers, tools and library builds
against a fixed, known layout. A run is silent when it succeeds, prints
one line when it fails, and never leaves a partial file behind.")
include(CPack)
