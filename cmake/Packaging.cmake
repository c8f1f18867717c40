# Installs the program for a Linux desktop and describes its Debian package
# (cpack -G DEB in the build folder). See docs/packaging.md.

set(FWUPDATE_APP_ID example.veyra.fwupdate)

set(pkg ${CMAKE_SOURCE_DIR}/packaging)
set(gen ${CMAKE_BINARY_DIR}/packaging)
configure_file(${pkg}/${FWUPDATE_APP_ID}.metainfo.xml ${gen}/${FWUPDATE_APP_ID}.metainfo.xml @ONLY)
configure_file(${pkg}/${FWUPDATE_APP_ID}.ccid-escape.policy
  ${gen}/${FWUPDATE_APP_ID}.ccid-escape.policy @ONLY)
configure_file(${pkg}/FWUpdate.1 ${gen}/FWUpdate.1 @ONLY)
configure_file(${pkg}/changelog ${gen}/changelog @ONLY)

# Debian keeps manual pages and changelogs compressed, reproducibly (-n: no
# name or time stamp inside).
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(OUTPUT ${gen}/FWUpdate.1.gz ${gen}/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9nf -k ${gen}/FWUpdate.1 ${gen}/changelog
  DEPENDS ${gen}/FWUpdate.1 ${gen}/changelog
  COMMENT "Compressing the manual page and the changelog")
set(packaging_outputs ${gen}/FWUpdate.1.gz ${gen}/changelog.gz)

# The 256 px icon is drawn from the one vector icon at build time.
find_program(RSVG_CONVERT rsvg-convert)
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

install(TARGETS FWUpdate RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Relative, so that it lands below the prefix that FWUPDATE_HELPER_PATH
# names (cmake/InstallDirs.cmake).
install(TARGETS fwupdate-ccid-escape RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/fwupdate)
install(FILES ${pkg}/${FWUPDATE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/pictures/icon.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${FWUPDATE_APP_ID}.svg)
install(FILES ${gen}/${FWUPDATE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${gen}/FWUpdate.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${gen}/${FWUPDATE_APP_ID}.ccid-escape.policy
  DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
# Debian names the folder after the package.
install(FILES ${pkg}/copyright ${gen}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/fwupdate)

set(CPACK_PACKAGE_NAME fwupdate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Veyra)
set(CPACK_PACKAGE_CONTACT "Veyra <support@veyra.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware update tool for Veyra USB smart card readers")
# The synopsis is the summary above; CPack indents these lines and turns the
# empty one into the paragraph mark.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Lists the Veyra smart card readers that pcscd sees and the firmware image
fits, with their firmware, driver and boot loader versions, and writes the
image to a reader. Started with /silent it updates every outdated reader
without a window and ends with an exit code.

A small helper, run through polkit, lets libccid pass the maker's escape
commands and restarts pcscd.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.veyra.example/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The smart card service and its CCID driver are talked to at run time, not
# linked; pkexec asks for the password of the one privileged step.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pcscd, libccid, pkexec")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
