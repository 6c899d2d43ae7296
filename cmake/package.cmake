# The Debian package: `cpack -G DEB` in a release build makes
# kestro_<version>_<arch>.deb with the programs in /usr/bin, their manual
# pages, the sample screens under /usr/share/kestro/sample, and the
# package's copyright, changelog and README (with the boards' recipes). Its dependencies (libc6, libstdc++6,
# libncursesw6, ...) are read from the programs by dpkg-shlibdeps.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog
          ${PROJECT_BINARY_DIR}/packaging/changelog
  COMMAND ${GZIP_PROGRAM} -9nf ${PROJECT_BINARY_DIR}/packaging/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The README, gzipped as Debian keeps its documents: zless README.md.gz.
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/packaging/README.md.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md
          ${PROJECT_BINARY_DIR}/packaging/README.md
  COMMAND ${GZIP_PROGRAM} -9nf ${PROJECT_BINARY_DIR}/packaging/README.md
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md
  VERBATIM)
add_custom_target(package_readme ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/README.md.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/README.md.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME kestro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Kestro developers")
set(CPACK_PACKAGE_CONTACT "Kestro developers <kestro@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "callback verification door and tools for PCBoard-style BBSes")
set(CPACK_PACKAGE_DESCRIPTION
"Kestro verifies the new callers of a PCBoard-style bulletin board by calling
them back on the node's modem, then raises their security level and updates
their user record. It reads and writes the board's own DOS files byte for
byte, so a running board moves over unchanged, with a real modem on a serial
port or a virtual one over TCP.
.
The package holds the door kestro, its configuration editor kstsetup (when
built), kstpurge for the verified-number database, nodetaly for the per-node
statistics file and the macro display door macdsp (when built), with
kestro-sample-board, which writes a sample node to try the door on, and
kestro-fake-modem, a scripted Hayes modem for trying a whole callback.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# Directories the package makes are 0755, whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

# The changelog's newest entry names the version being packaged.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog kestro_changelog_top LIMIT_COUNT 1)
if(NOT kestro_changelog_top MATCHES "^kestro \\(${PROJECT_VERSION}\\) ")
  message(WARNING "packaging/changelog has no entry for ${PROJECT_VERSION} at the top; "
                  "add one before making the package")
endif()
