# Installs the program for a Linux desktop. The Debian package (debian/,
# built by dpkg-buildpackage) takes these files; the manual page, the
# documents and the changelog are installed by its debhelper tools. See
# docs/packaging.md.

# The id of the menu entry, the icon and the AppStream metadata: the package's
# name below the maker's domain, its hyphen an underscore as AppStream asks.
set(FWUPDATE_APP_ID example.veyra.veyra_fwupdate)
set(FWUPDATE_POLKIT_ACTION example.veyra.${FWUPDATE_PACKAGE}.ccid-escape)
target_compile_definitions(FWUpdate PRIVATE FW_APP_ID="${FWUPDATE_APP_ID}")

set(pkg ${CMAKE_SOURCE_DIR}/packaging)
set(gen ${CMAKE_BINARY_DIR}/packaging)
configure_file(${pkg}/${FWUPDATE_APP_ID}.metainfo.xml ${gen}/${FWUPDATE_APP_ID}.metainfo.xml @ONLY)
configure_file(${pkg}/${FWUPDATE_POLKIT_ACTION}.policy ${gen}/${FWUPDATE_POLKIT_ACTION}.policy @ONLY)
configure_file(${pkg}/FWUpdate.1 ${gen}/FWUpdate.1 @ONLY)
configure_file(${pkg}/fwupdate-cli.1 ${gen}/fwupdate-cli.1 COPYONLY)

# The 256 px icon is drawn from the one vector icon at build time.
find_program(RSVG_CONVERT rsvg-convert)
set(packaging_outputs)
if(RSVG_CONVERT)
  add_custom_command(OUTPUT ${gen}/icon-256.png
    COMMAND ${RSVG_CONVERT} -w 256 -h 256 -o ${gen}/icon-256.png
      ${CMAKE_SOURCE_DIR}/resources/pictures/icon.svg
    DEPENDS ${CMAKE_SOURCE_DIR}/resources/pictures/icon.svg
    COMMENT "Drawing the 256 px icon")
  list(APPEND packaging_outputs ${gen}/icon-256.png)
  install(FILES ${gen}/icon-256.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
    RENAME ${FWUPDATE_APP_ID}.png)
else()
  message(WARNING "rsvg-convert not found (librsvg2-bin): the package has no 256 px icon")
endif()
add_custom_target(packaging_files ALL DEPENDS ${packaging_outputs})

install(TARGETS FWUpdate fwupdate-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Relative, so that it lands below the prefix that FWUPDATE_HELPER_PATH
# names (cmake/InstallDirs.cmake).
install(TARGETS ${FWUPDATE_PACKAGE}-ccid-escape
  RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/${FWUPDATE_PACKAGE})
install(FILES ${pkg}/${FWUPDATE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/pictures/icon.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${FWUPDATE_APP_ID}.svg)
install(FILES ${gen}/${FWUPDATE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${gen}/${FWUPDATE_POLKIT_ACTION}.policy
  DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
