# Install rules and packaging: `cmake --install` lays out the library (with
# its soname links), the header, a CMake package and a pkg-config file, the
# two tools and zq-proxy's systemd unit; `cpack -G DEB` makes a Debian package
# of the same tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZQ_PACKAGE_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(ZQ_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZQCmderHelper)

install(TARGETS ZQCmderHelper EXPORT ZQCmderHelperTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

foreach(tool zq-proxy zqctl)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# find_package(ZQCmderHelper) gives the imported target ZQCmderHelper::ZQCmderHelper.
install(EXPORT ZQCmderHelperTargets
  NAMESPACE ZQCmderHelper::
  DESTINATION ${ZQ_CMAKE_PACKAGE_DIR})
configure_package_config_file(${ZQ_PACKAGE_DIR}/ZQCmderHelperConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/ZQCmderHelperConfig.cmake
  INSTALL_DESTINATION ${ZQ_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ZQCmderHelperConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/ZQCmderHelperConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/ZQCmderHelperConfigVersion.cmake
  DESTINATION ${ZQ_CMAKE_PACKAGE_DIR})

# Files that name installed paths are made when installing, so they follow a
# prefix given only then (cmake --install --prefix, cpack).
function(zq_install_configured template output destination)
  set(made ${CMAKE_CURRENT_BINARY_DIR}/install-made/${output})
  install(CODE "
    set(ZQ_VERSION \"${PROJECT_VERSION}\")
    set(ZQ_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(ZQ_LIBDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")
    set(ZQ_INCLUDEDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_INCLUDEDIR}\")
    set(ZQ_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    configure_file(\"${template}\" \"${made}\" @ONLY)
  ")
  install(FILES ${made} DESTINATION ${destination})
endfunction()

zq_install_configured(${ZQ_PACKAGE_DIR}/zqcmderhelper.pc.in zqcmderhelper.pc ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TARGET zq-proxy)
  zq_install_configured(${ZQ_PACKAGE_DIR}/zq-proxy.service.in zq-proxy.service lib/systemd/system)
endif()

# Debian package: everything above in one package installed under /usr.
set(CPACK_PACKAGE_NAME zqcmderhelper)
set(CPACK_PACKAGE_VENDOR "ZQCmderHelper")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "client library of the ZQ local proxy, with zq-proxy and zqctl")
set(CPACK_PACKAGE_DESCRIPTION
  "libZQCmderHelper lets a module process talk to the local ZQ proxy over TCP on
127.0.0.1: registration, commands, queries, real-watch reports and inbound
packets, as fifteen C functions. Also zq-proxy, a local proxy daemon (with a
systemd unit), and zqctl, a command-line module host.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(ZQ_PACKAGE_MAINTAINER "ZQCmderHelper developers" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZQ_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1")
# The shared library is new to the linker cache: run ldconfig after install.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${ZQ_PACKAGE_DIR}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
