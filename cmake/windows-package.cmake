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
else()
  message(FATAL_ERROR "the Windows package needs mandoc or groff for its manual page")
endif()
add_custom_target(skrub_manual ALL DEPENDS ${SKRUB_MANUAL})
install(FILES ${SKRUB_MANUAL} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME skrub)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
