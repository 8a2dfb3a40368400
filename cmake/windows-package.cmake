# The Windows ZIP: skrub.exe, the README and the Windows page, the licence and the manual page as
# HTML (or as text where mandoc is missing), from cpack in the build directory.
install(TARGETS skrub RUNTIME DESTINATION .)
install(FILES README.md DESTINATION .)
install(FILES doc/windows.md DESTINATION . RENAME WINDOWS.md)
# The licence asks that binary copies carry it.
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)

find_program(MANDOC mandoc)
find_program(GROFF groff)
if(MANDOC)
  set(SKRUB_MANUAL ${CMAKE_BINARY_DIR}/skrub.html)
  add_custom_command(OUTPUT ${SKRUB_MANUAL}
                     COMMAND ${MANDOC} -T html ${PROJECT_SOURCE_DIR}/doc/skrub.1 > ${SKRUB_MANUAL}
                     DEPENDS doc/skrub.1 VERBATIM)
elseif(GROFF)
  set(SKRUB_MANUAL ${CMAKE_BINARY_DIR}/skrub.txt)
  add_custom_command(OUTPUT ${SKRUB_MANUAL}
                     COMMAND ${GROFF} -man -T ascii -P -cbou ${PROJECT_SOURCE_DIR}/doc/skrub.1 > ${SKRUB_MANUAL}
                     DEPENDS doc/skrub.1 VERBATIM)
endif()
# skrub.exe needs neither: without them the build goes on, and only the ZIP
# (the install step cpack runs) asks for one.
if(SKRUB_MANUAL)
  add_custom_target(skrub_manual ALL DEPENDS ${SKRUB_MANUAL})
  install(FILES ${SKRUB_MANUAL} DESTINATION .)
else()
  message(STATUS "Neither mandoc nor groff: the ZIP will ask for one")
  install(CODE [[message(FATAL_ERROR "the Windows package needs mandoc or groff for its manual page: "
                 "install one (apt-get install mandoc) and configure again")]])
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME skrub)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
