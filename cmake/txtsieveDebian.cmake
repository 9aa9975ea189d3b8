# What the Debian packages carry beyond the install tree: a copyright file and
# a changelog in each package's doc folder, and the manual page compressed as
# man-db expects.

if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  # GNUInstallDirs picks the multiarch lib dir only for /usr; a package built
  # from another prefix would put the library where Debian does not look.
  message(FATAL_ERROR "TXTSIEVE_DEBIAN needs CMAKE_INSTALL_PREFIX=/usr at configure time")
endif()
find_program(TXTSIEVE_GZIP gzip REQUIRED)

# The package version must be the changelog's, or dpkg and lintian disagree.
file(STRINGS packaging/changelog txtsieve_changelog_head LIMIT_COUNT 1)
if(NOT txtsieve_changelog_head MATCHES "^txtsieve \\(${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}\\) ")
  message(FATAL_ERROR "packaging/changelog does not start with version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
endif()

# The license text of LICENSE, indented as a control-file paragraph.
file(READ LICENSE txtsieve_license)
string(FIND "${txtsieve_license}" "Permission is hereby granted" txtsieve_license_start)
string(SUBSTRING "${txtsieve_license}" ${txtsieve_license_start} -1 txtsieve_license)
string(STRIP "${txtsieve_license}" txtsieve_license)
string(REPLACE "\n\n" "\n.\n" txtsieve_license "${txtsieve_license}")
string(REPLACE "\n" "\n " TXTSIEVE_LICENSE_BODY " ${txtsieve_license}")
configure_file(packaging/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright @ONLY)

# -n keeps the name and time out of the header, so the same input gives the
# same bytes.
set(txtsieve_gzipped)
foreach(pair "packaging/changelog;changelog.Debian" "man/txtsieve.1;txtsieve.1" "man/txtsieve.3;txtsieve.3"
        "man/txtsieve_warc.3;txtsieve_warc.3")
  list(GET pair 0 source)
  list(GET pair 1 name)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/debian/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${copy}
    COMMAND ${TXTSIEVE_GZIP} -9nf ${copy}
    DEPENDS ${source} VERBATIM)
  list(APPEND txtsieve_gzipped ${copy}.gz)
endforeach()
add_custom_target(txtsieve_debian_files ALL DEPENDS ${txtsieve_gzipped})

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/txtsieve.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/txtsieve.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/txtsieve_warc.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
foreach(pair "tool;txtsieve" "runtime;libtxtsieve${PROJECT_VERSION_MAJOR}" "dev;libtxtsieve-dev")
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

# libtxtsieve2 declares its shared library and asks for ldconfig by trigger.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/shlibs "libtxtsieve ${PROJECT_VERSION_MAJOR} libtxtsieve${PROJECT_VERSION_MAJOR} (>= ${PROJECT_VERSION})\n")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_BINARY_DIR}/debian/shlibs ${CMAKE_CURRENT_BINARY_DIR}/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
configure_file(cmake/txtsieveCPackProject.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/debian/project.cmake.in @ONLY)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/debian/project.cmake
  INPUT ${CMAKE_CURRENT_BINARY_DIR}/debian/project.cmake.in)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/debian/project.cmake)
