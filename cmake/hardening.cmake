# upnpav_harden(TARGET...): what Debian gives its daemons, in every build of
# the server and not only the package's: fortified libc calls, stack
# canaries and stack-clash probes, a position-independent executable, and the
# relocations made read-only before main().  The server's static libraries
# get the same, for their code is the server's too.
#
# The sanitizers replace the fortified calls with their own checks, and
# fortification needs the optimizer, so neither a sanitized nor a Debug
# build gets it; flags that set _FORTIFY_SOURCE already (dpkg-buildflags)
# are left to do so.
include(CheckPIESupported)
check_pie_supported()
include(CheckCXXCompilerFlag)
set(UPNPAV_HARDENING_OPTIONS -fstack-protector-strong)
check_cxx_compiler_flag(-fstack-clash-protection UPNPAV_HAS_STACK_CLASH_PROTECTION)
if(UPNPAV_HAS_STACK_CLASH_PROTECTION)
  list(APPEND UPNPAV_HARDENING_OPTIONS -fstack-clash-protection)
endif()

function(upnpav_harden)
  foreach(target ${ARGN})
    if(NOT UPNPAV_SANITIZE AND NOT "${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS}" MATCHES "_FORTIFY_SOURCE")
      target_compile_definitions(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    endif()
    target_compile_options(${target} PRIVATE ${UPNPAV_HARDENING_OPTIONS})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" OR type MATCHES "^(SHARED|MODULE)_LIBRARY$")
      target_link_options(${target} PRIVATE -Wl,-z,relro,-z,now)
    endif()
  endforeach()
endfunction()
