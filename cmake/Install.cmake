# Install rules: `cmake --install` lays out the library (with its soname
# links), the header, the C log-client helper, a CMake package and a
# pkg-config file, the tools, the systemd units of zq-proxy and the services
# with their default configuration, and the man pages. The Debian packages
# (debian/) split the same tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZQ_PACKAGE_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(ZQ_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZQCmderHelper)
set(ZQ_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
  "Folder of zq-proxy's systemd units, relative to the prefix or absolute")

install(TARGETS ZQCmderHelper zq_log_client EXPORT ZQCmderHelperTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The daemon is for the administrator, zqctl and zq-device for everyone.
if(TARGET zq-proxy)
  install(TARGETS zq-proxy RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
endif()
foreach(tool zqctl zq-device)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# find_package(ZQCmderHelper) gives the imported targets
# ZQCmderHelper::ZQCmderHelper and ZQCmderHelper::zq_log_client.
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
# prefix given only then (cmake --install --prefix).
function(zq_install_configured template output destination)
  set(made ${CMAKE_CURRENT_BINARY_DIR}/install-made/${output})
  set(code "set(ZQ_VERSION \"${PROJECT_VERSION}\")\nset(ZQ_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")\n")
  foreach(kind LIB INCLUDE SBIN SYSCONF)
    set(dir ${CMAKE_INSTALL_${kind}DIR})
    if(NOT IS_ABSOLUTE "${dir}")
      set(dir "\${CMAKE_INSTALL_PREFIX}/${dir}")
    endif()
    string(APPEND code "set(ZQ_${kind}DIR \"${dir}\")\n")
  endforeach()
  string(APPEND code "configure_file(\"${template}\" \"${made}\" @ONLY)\n")
  install(CODE "${code}")
  install(FILES ${made} DESTINATION ${destination})
endfunction()

zq_install_configured(${ZQ_PACKAGE_DIR}/zqcmderhelper.pc.in zqcmderhelper.pc ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Every unit ends with the same sandbox; paths are filled in at install.
file(READ ${ZQ_PACKAGE_DIR}/systemd/sandbox.in ZQ_SANDBOX)

if(TARGET zq-proxy)
  # Both of its units share their service settings.
  file(READ ${ZQ_PACKAGE_DIR}/systemd/service-common.in ZQ_SERVICE_COMMON)
  string(APPEND ZQ_SERVICE_COMMON "${ZQ_SANDBOX}")
  set(ZQ_SBINDIR "@ZQ_SBINDIR@")
  set(ZQ_SYSCONFDIR "@ZQ_SYSCONFDIR@")
  foreach(unit zq-proxy.service zq-proxy@.service)
    configure_file(${ZQ_PACKAGE_DIR}/systemd/${unit}.in ${CMAKE_CURRENT_BINARY_DIR}/units/${unit}.in @ONLY)
    zq_install_configured(${CMAKE_CURRENT_BINARY_DIR}/units/${unit}.in ${unit} ${ZQ_SYSTEMD_UNIT_DIR})
  endforeach()
  install(FILES ${ZQ_PACKAGE_DIR}/zq-proxy.conf DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/zq)
  # The settings store and document for port 5100, so that modules and the
  # proxy of a fresh install find what they look for.
  zq_install_configured(${ZQ_PACKAGE_DIR}/settings/registry.ini.in registry.ini ${CMAKE_INSTALL_SYSCONFDIR}/zq)
  install(FILES ${ZQ_PACKAGE_DIR}/settings/client_sys_set.kvd DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/zq/config)
endif()

# The services: daemons for the administrator, a unit and options file each.
foreach(service zq-configd zq-watchd)
  if(TARGET ${service})
    install(TARGETS ${service} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
    set(ZQ_SBINDIR "@ZQ_SBINDIR@")
    set(ZQ_SYSCONFDIR "@ZQ_SYSCONFDIR@")
    configure_file(${ZQ_PACKAGE_DIR}/systemd/${service}.service.in
      ${CMAKE_CURRENT_BINARY_DIR}/units/${service}.service.in @ONLY)
    zq_install_configured(${CMAKE_CURRENT_BINARY_DIR}/units/${service}.service.in ${service}.service
      ${ZQ_SYSTEMD_UNIT_DIR})
    install(FILES ${ZQ_PACKAGE_DIR}/default/${service} DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/default)
  endif()
endforeach()
