# make package: the program's archive, made by CPack from the install component "package":
# the program stripped, its debug file beside it (named by the program's .gnu_debuglink and
# found there at run time), the README and the licence.
#   divisione-VERSION-linux-i386.tar.gz     divisione-VERSION-win32.zip
set(PACKAGED_DIR ${CMAKE_BINARY_DIR}/package)
if(DIVISIONE_PLATFORM STREQUAL "win32")
  set(PACKAGED_PROGRAM ${PACKAGED_DIR}/divisione.exe)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  set(PACKAGE_ARCHIVE divisione-${PROJECT_VERSION}-win32.zip)
else()
  set(PACKAGED_PROGRAM ${PACKAGED_DIR}/divisione)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME linux-i386)
  set(PACKAGE_ARCHIVE divisione-${PROJECT_VERSION}-linux-i386.tar.gz)
endif()
set(PACKAGED_DEBUG ${PACKAGED_DIR}/divisione.debug)
file(MAKE_DIRECTORY ${PACKAGED_DIR})
# the link keeps the debug file's name without its folder, and its CRC-32
add_custom_command(OUTPUT ${PACKAGED_PROGRAM} ${PACKAGED_DEBUG}
  COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:divisione> ${PACKAGED_DEBUG}
  COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=${PACKAGED_DEBUG}
    $<TARGET_FILE:divisione> ${PACKAGED_PROGRAM}
  DEPENDS divisione
  COMMENT "Splitting the program from its debug file"
  VERBATIM)
add_custom_target(packaged_program ALL DEPENDS ${PACKAGED_PROGRAM} ${PACKAGED_DEBUG})

install(PROGRAMS ${PACKAGED_PROGRAM} DESTINATION . COMPONENT package EXCLUDE_FROM_ALL)
install(FILES ${PACKAGED_DEBUG} ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
  DESTINATION . COMPONENT package EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME divisione)
set(CPACK_PACKAGE_VENDOR "the divisione authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "An integer division on a freestanding run-time")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_FILE_NAME divisione-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
# only the program's component: the run-time's files are for cmake --install
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};divisione;package;/")
include(CPack)
