# One version everywhere: project(VERSION) gives it to the library's file
# name, the CMake package, the pkg-config file and the tools' --version; the
# public header and debian/changelog write it down themselves, so the build
# stops when either differs.
function(zq_check_version)
  set(header ${PROJECT_SOURCE_DIR}/include/zq_cmder_helper.h)
  foreach(part MAJOR MINOR PATCH)
    file(STRINGS ${header} line REGEX "^#define ZQ_CMDER_HELPER_VERSION_${part} ")
    string(REGEX REPLACE "^#define ZQ_CMDER_HELPER_VERSION_${part} +([0-9]+).*" "\\1" number "${line}")
    list(APPEND numbers "${number}")
  endforeach()
  list(JOIN numbers "." from_numbers)
  file(STRINGS ${header} line REGEX "^#define ZQ_CMDER_HELPER_VERSION \"")
  string(REGEX REPLACE "^#define ZQ_CMDER_HELPER_VERSION \"([^\"]*)\".*" "\\1" from_text "${line}")

  set(changelog ${PROJECT_SOURCE_DIR}/debian/changelog)
  file(STRINGS ${changelog} line LIMIT_COUNT 1)
  # "package (EPOCH:UPSTREAM-REVISION) ...": compare the upstream part.
  string(REGEX REPLACE "^[^ ]+ \\(([0-9]+:)?([^)-]+)(-[^)]*)?\\).*" "\\2" from_debian "${line}")

  foreach(found from_numbers from_text from_debian)
    if(NOT "${${found}}" STREQUAL "${PROJECT_VERSION}")
      message(FATAL_ERROR "Version ${PROJECT_VERSION} of project() differs from the header's "
        "(${from_numbers}, \"${from_text}\") or debian/changelog's (${from_debian})")
    endif()
  endforeach()
endfunction()
zq_check_version()
# Check again when either file changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/include/zq_cmder_helper.h ${PROJECT_SOURCE_DIR}/debian/changelog)
