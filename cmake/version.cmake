# The version comes from one place, the public header's LIBUPNPAV_VERSION_*
# macros; the project version (and so the SONAME, the pkg-config file and the
# CMake package version) is read from there.
set(_upnpav_header ${CMAKE_CURRENT_LIST_DIR}/../include/libupnpav.h)
file(STRINGS ${_upnpav_header} _upnpav_lines
  REGEX "^#define LIBUPNPAV_VERSION_(MAJOR|MINOR|PATCH|STRING) ")
foreach(part MAJOR MINOR PATCH STRING)
  set(UPNPAV_VERSION_${part})
  foreach(line ${_upnpav_lines})
    if(line MATCHES "^#define LIBUPNPAV_VERSION_${part} +\"?([0-9.]+)\"?$")
      set(UPNPAV_VERSION_${part} ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(UPNPAV_VERSION_${part} STREQUAL "")
    message(FATAL_ERROR "include/libupnpav.h has no LIBUPNPAV_VERSION_${part}")
  endif()
endforeach()
set(UPNPAV_VERSION ${UPNPAV_VERSION_MAJOR}.${UPNPAV_VERSION_MINOR}.${UPNPAV_VERSION_PATCH})
if(NOT UPNPAV_VERSION_STRING STREQUAL UPNPAV_VERSION)
  message(FATAL_ERROR "include/libupnpav.h: LIBUPNPAV_VERSION_STRING \"${UPNPAV_VERSION_STRING}\" "
                      "is not ${UPNPAV_VERSION}")
endif()
