# The Debian package: scripts/package.sh configures with the /usr prefix and runs cpack.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VENDOR "Tolvane developers")
set(CPACK_PACKAGE_CONTACT "Tolvane developers <maintainers@users.noreply.c-seed-30ce1059.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Claude Code sessions in the tray and on your tablet")
# CPack puts the summary first and indents this, marking the empty line as a paragraph break.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tolvane tracks every Claude Code session on the computer and tells whether
each is running, waiting for the user (with the question it waits on) or
complete. It shows them in a tray icon and its panel with the Claude usage
windows, notifies when a session needs the user, and serves the same picture
to the Tolvane tablet app on the local network, paired with a six-digit code.

Without a desktop it runs headless, also as the systemd user service
tolvane.service.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries it links, with their versions, as dpkg-shlibdeps computes them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What it loads at run time rather than links, which no tool can see: Qt's platform plugins
# (the tray on X11 and Wayland) and the daemon that advertises the server on the network.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Only the app: the build tools and the tests are not part of it.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)
