# Where desktops look for a launcher and its icon, and the .deb that carries
# them with both programs.

install(FILES ${CMAKE_CURRENT_LIST_DIR}/sorafuda.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/sorafuda.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(SORAFUDA_PACKAGE_MAINTAINER "Sorafuda developers <sorafuda@example.org>" CACHE STRING
    "Maintainer named in the .deb")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sorafuda)
set(CPACK_PACKAGE_CONTACT ${SORAFUDA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Omikuji fortune slips drawn from an online fortune service")
set(CPACK_PACKAGE_DESCRIPTION
    "Sorafuda draws an omikuji, a Japanese fortune slip, from an online fortune\n"
    "service over HTTPS and shows it in one small window: a one-time password\n"
    "exchange, then the fortune's grade, a comment and its update time.\n"
    "The package also carries sorafuda-fortune-server, a local fortune service\n"
    "with a throwaway certificate authority to try the program against.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# Packages install under /usr whatever prefix the build tree was configured with.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SORAFUDA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps turns the libraries the programs link (Qt, libcurl, OpenSSL)
# into the package's runtime dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window asks for "Noto Sans JP"; without a CJK font the kanji are boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, ca-certificates")

include(CPack)
