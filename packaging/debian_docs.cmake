# Run by CPack on the staged tree before the Debian package is built: the
# copyright file in machine-readable form from LICENSE, the changelog, and
# the manual page, compressed as Debian ships them.
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/share/doc/${CPACK_PACKAGE_NAME})
set(page ${root}/share/man/man1/skrub.1)
if(NOT EXISTS ${page})
  message(FATAL_ERROR "no manual page staged at ${page}")
endif()
file(MAKE_DIRECTORY ${doc})

# The licence text after its notice line, each line indented by one blank
# and an empty line written as " .".
file(READ ${CPACK_SKRUB_SOURCE_DIR}/LICENSE text)
string(REGEX MATCH "^Copyright \\(c\\) ([^\n]*)\n+" notice "${text}")
if(NOT notice)
  message(FATAL_ERROR "LICENSE does not open with its copyright notice")
endif()
set(holder ${CMAKE_MATCH_1})
string(LENGTH "${notice}" skip)
string(SUBSTRING "${text}" ${skip} -1 text)
string(STRIP "${text}" text)
string(REPLACE "\n\n" "\n.\n" text "${text}")
string(REPLACE "\n" "\n " text " ${text}")
file(WRITE ${doc}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}

Files: *
Copyright: ${holder}
License: BSD-2-Clause
${text}
")

file(COPY_FILE ${CPACK_SKRUB_SOURCE_DIR}/packaging/changelog ${doc}/changelog)
foreach(file ${doc}/changelog ${page})
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endforeach()
file(CHMOD ${doc}/copyright ${doc}/changelog.gz ${page}.gz
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
