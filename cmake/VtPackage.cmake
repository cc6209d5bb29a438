# The Debian package: `cpack -G DEB` in the build tree makes
# vantorel_<version>_<arch>.deb of what the install rules install, under
# /usr. Depends comes from the shared libraries the installed files link
# (dpkg-shlibdeps); a browser and a web server are recommended, for vthost
# page and for serving the example site. Files are stripped and every
# folder and control file gets the modes Debian expects.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantorel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VT_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "web-driven installer: request and starter controls with vthost")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The private folder of libvtplatform.so, which the package itself holds.
# dpkg-shlibdeps runs in the staging folder, so the path is relative to it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${VT_INSTALL_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "chromium, nginx | httpd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The extended description; CPack puts the summary line before it and
# marks the empty line between the paragraphs.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A web page (or the command line) fetches, checks, stores, registers and\n"
  "starts the files of a desktop application for the user. The request\n"
  "control is a scriptable HTTP request object with a socket transport and a\n"
  "WinInet transport; the starter control reads a boot INF file from a web\n"
  "server and takes up every file it lists, checking sizes, versions, SHA-256\n"
  "digests and Ed25519 signatures. The vthost container runs both from the\n"
  "command line and from a page in Chromium, on the platform library\n"
  "libvtplatform.so shipped in the package.\n"
  "\n"
  "The package also holds an example site with its install page and a\n"
  "generator of its boot file.")
include(CPack)
