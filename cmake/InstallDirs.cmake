# Where an installation puts its files. The Debian package installs below
# /usr, and the privileged helper's path is compiled into the program and
# written into the polkit policy, so the default prefix is /usr as well: a
# package and an install made from the same build agree.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND UNIX AND NOT APPLE)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install path prefix" FORCE)
endif()
include(GNUInstallDirs)
# The Debian package's name, which Debian's own archive does not use; the
# helper, its folder and the record of its change carry it.
set(FWUPDATE_PACKAGE veyra-fwupdate)
set(FWUPDATE_HELPER_PATH
  ${CMAKE_INSTALL_FULL_LIBEXECDIR}/${FWUPDATE_PACKAGE}/${FWUPDATE_PACKAGE}-ccid-escape)
