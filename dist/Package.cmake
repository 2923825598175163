# `make package`: combridge_<version>_<arch>.deb from the install rules of
# dist/CMakeLists.txt, with CPack's DEB generator (the file list stays the
# one `make install` uses; dpkg-shlibdeps, from dpkg-dev, finds the library
# dependencies).
set(COMBRIDGE_PACKAGE_MAINTAINER "combridge maintainers <maintainers@combridge.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME combridge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The unit is written at install time with the program's installed path, so
# the staging install must see the final prefix, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Among them libcivetweb1, the web view's HTTP library.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${COMBRIDGE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, python3-serial")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial ports of this machine reachable over TCP")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
combridge listens on a control port (3099) for 4-byte commands that list
the serial ports, open a bridge for COM n and close it. Each bridge listens
on its own TCP port for one client and moves the bytes both ways between
that client and the serial device, with a hexadecimal dump on the console.
.
The package holds the server, the command-line client combridge-ctl, the
virtual device maker combridge-vdev, a systemd unit (installed disabled),
its configuration file /etc/combridge/combridge.toml (the line settings of
each port and the web view, an HTTP page with the ports' state, metrics,
live traffic and a terminal; as installed everything in it is commented
out) and bash completion for combridge-ctl.")
# The unit arrives disabled and stops on removal; see the scripts. The
# configuration file is a conffile: an upgrade keeps the administrator's
# changes, and only purge removes it.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/prerm
    ${CMAKE_CURRENT_LIST_DIR}/debian/postrm ${CMAKE_CURRENT_LIST_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
