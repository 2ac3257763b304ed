# Installation layout and the Debian package (`cmake --build <dir> --target package`).
#
# The package holds the client, the tunnel service with its unit, the desktop entry, the icons and the
# AppStream metadata. Its maintainer scripts (packaging/linux) create the service's group and start the
# service where systemd runs.
include(GNUInstallDirs)

set(VELMORA_APP_ID net.velmora.client)
set(pkg_dir ${PROJECT_SOURCE_DIR}/packaging/linux)

install(TARGETS velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${pkg_dir}/${VELMORA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${pkg_dir}/${VELMORA_APP_ID}.metainfo.xml ${CMAKE_CURRENT_BINARY_DIR}/${VELMORA_APP_ID}.metainfo.xml
               @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${VELMORA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The application icon in the sizes desktops look up, rendered from the same artwork as the window's.
set(icon_svg ${PROJECT_SOURCE_DIR}/assets/icon.svg)
set(icon_pngs "")
foreach(size IN ITEMS 32 48 64 128 256)
  set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}/velmora.png)
  add_custom_command(OUTPUT ${png}
    COMMAND svg2png ${icon_svg} ${png} ${size} ${size}
    DEPENDS svg2png ${icon_svg}
    COMMENT "Rendering the ${size}px application icon" VERBATIM)
  list(APPEND icon_pngs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME velmora.svg)
add_custom_target(velmora_desktop_icons ALL DEPENDS ${icon_pngs})
# The tray icon's three states, which the panel looks up by name.
foreach(state IN ITEMS disconnected connecting connected)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/tray/velmora-${state}.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/status)
endforeach()

# The unit names the service by its installed path, which is known only when the files are installed:
# the package installs under /usr whatever prefix the build tree was configured with.
install(CODE "
  set(CMAKE_INSTALL_FULL_SBINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/src/tunneld/linux/velmora-tunneld.service.in\"
                 \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/velmora-tunneld.service\" @ONLY)
")

# Debian's documentation files: the copyright and the changelog of a native package.
configure_file(${pkg_dir}/copyright ${CMAKE_CURRENT_BINARY_DIR}/doc/copyright COPYONLY)
configure_file(${pkg_dir}/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz
  COMMAND gzip -n -9 -c ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog > ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog
  COMMENT "Compressing the package changelog" VERBATIM)
add_custom_target(velmora_package_docs ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/copyright ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client for the Velmora VPN service")
set(CPACK_PACKAGE_DESCRIPTION "Velmora VPN connects this computer to the Velmora VPN service over
WireGuard, with a tunnel service that blocks traffic outside the tunnel from
the user's connect until the user's disconnect.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velmora VPN team <packages@velmora.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VELMORA_WEBSITE_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the shared-library scan cannot see: the QML modules the window loads, the platform plugins,
# the secret storage, the programs the tunnel service and the probe run, and the one Qt Quick build
# whose private accessibility classes the client extends (HiddenTextAccessible).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qml6-module-qtqml, qml6-module-qtqml-models, qml6-module-qtqml-workerscript, qml6-module-qtquick, \
qml6-module-qtquick-controls, qml6-module-qtquick-templates, qml6-module-qtquick-layouts, \
qml6-module-qtquick-window, qml6-module-qtquick-shapes, qml6-module-qtquick-dialogs, \
qml6-module-qt5compat-graphicaleffects, qml6-module-qtcore, qml6-module-qt-labs-platform, \
qt6-qpa-plugins, libqt6svg6, libsecret-1-0, adduser, wireguard-tools, nftables, iproute2, iputils-ping, \
qt6-declarative-abi (= ${Qt6Quick_VERSION})")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wireguard-go, gnome-keyring | kwalletmanager")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${pkg_dir}/postinst ${pkg_dir}/prerm ${pkg_dir}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
