# The manual page and bash completion of vantix-convert, and the Debian package
# ("cpack -G DEB" in the build folder) made from everything "cmake --install" lays out.
include(GNUInstallDirs)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/vantix-convert.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/vantix-convert.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME vantix-convert)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brindlemoor-vantix)
set(CPACK_PACKAGE_VENDOR "Kelderwick")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Converts .eml e-mail files and mailboxes into Outlook .msg files")
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop window that converts lists of .eml files into Outlook .msg files, and the
command vantix-convert, which also converts folder trees, mbox files and Maildir folders.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Brindlemoor Vantix developers <vantix@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library dependencies come from the binaries themselves (dpkg-shlibdeps). Qt loads its
# platform plugins at run time, which no binary names: the window needs them to open.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# "Load Sample/Example Files" opens the samples folder through the desktop's opener (xdg-open);
# without it the window says where the files are instead.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
# Shipped without debugging symbols, as Debian packages are.
set(CPACK_STRIP_FILES ON)
include(CPack)
