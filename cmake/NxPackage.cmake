# One Debian package, norvex_<version>_<arch>.deb, made by `cpack` (or the
# `package` target) from the install rules: the runtime libraries, the
# development files (headers, sonameless links, pkg-config and CMake files),
# the tools with their manual pages, and the desk once it is built. The
# dependencies are computed by dpkg-shlibdeps from what the binaries link,
# and the package declares the shared libraries it provides.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME norvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Norvex")
set(CPACK_PACKAGE_CONTACT "Norvex developers <norvex@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "embedded relational database, SQL library, remote client and workshop desk")
set(CPACK_PACKAGE_DESCRIPTION
    "Norvex keeps tables, indexes, result sets, locks between processes and transactions in
files of its own formats (libnxcore), runs a procedural SQL dialect over them (libnxsql,
console nxsh) and talks to a remote SQL server (libnxclient).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The tools link the package's own libraries: dpkg-shlibdeps finds them in
# the staging tree instead of asking for a package that provides them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/engine ${CMAKE_BINARY_DIR}/sql ${CMAKE_BINARY_DIR}/client)
include(CPack)
