# What `cmake --install` puts where, and the Debian package made from it (scripts/package.sh).
#
# Two layouts:
#   default              PREFIX/bin/{picbase,mdbtool,picdecode}, PREFIX/libexec/picbase/mdbtool-server,
#                        PREFIX/share/{applications,icons,man,bash-completion}
#                        (for example `cmake --install build --prefix ~/.local`)
#   PICBASE_OPT_LAYOUT   the Debian package's, with prefix "/": the program folder opt/picbase holds
#                        the three programs and mdbtool-server (and db2.mdb, put there by an
#                        administrator); usr/bin holds links to the three; usr/share the desktop
#                        entry, icon, manual pages and package docs
include(GNUInstallDirs)
option(PICBASE_OPT_LAYOUT "Install in the Debian package's layout (use with prefix /)" OFF)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(_programs picbase mdbtool picdecode)
if(PICBASE_OPT_LAYOUT)
  set(_program_dir opt/picbase)
  set(_data_dir usr/share)
  set(_man_dir usr/share/man)
else()
  set(_program_dir ${CMAKE_INSTALL_BINDIR})
  set(_data_dir ${CMAKE_INSTALL_DATADIR})
  set(_man_dir ${CMAKE_INSTALL_MANDIR})
endif()

install(TARGETS ${_programs} RUNTIME DESTINATION ${_program_dir})
# mdbtool hands its server commands to mdbtool-server: beside it in the program folder, else in
# PREFIX/libexec/picbase (it is not a command of its own, so it gets no link, page or completion).
if(PICBASE_OPT_LAYOUT)
  install(TARGETS mdbtool-server RUNTIME DESTINATION ${_program_dir})
else()
  install(TARGETS mdbtool-server RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/picbase)
endif()
install(FILES ${CMAKE_BINARY_DIR}/picbase.desktop DESTINATION ${_data_dir}/applications)
# Bash completion, loaded on demand by bash-completion under each command's name.
install(FILES ${PROJECT_SOURCE_DIR}/tools/bash-completion/mdbtool DESTINATION ${_data_dir}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/tools/bash-completion/mdbtool DESTINATION ${_data_dir}/bash-completion/completions
        RENAME picdecode)
install(FILES ${PROJECT_SOURCE_DIR}/resources/picbase.svg DESTINATION ${_data_dir}/icons/hicolor/scalable/apps)

# Manual pages, compressed the way Debian wants them (no name or time stamp in the gzip header).
set(_man_pages)
foreach(_program ${_programs})
  set(_page ${CMAKE_BINARY_DIR}/man/${_program}.1.gz)
  add_custom_command(OUTPUT ${_page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/docs/man/${_program}.1 > ${_page}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${_program}.1 VERBATIM)
  list(APPEND _man_pages ${_page})
endforeach()
add_custom_target(picbase_man ALL DEPENDS ${_man_pages})
install(FILES ${_man_pages} DESTINATION ${_man_dir}/man1)

if(PICBASE_OPT_LAYOUT)
  # The package holds only the programs (scripts/package.sh builds them), so installing need
  # not build everything else first.
  set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
  # /usr/bin and /opt are different top-level folders, so the links are absolute (Debian policy 10.5).
  foreach(_program ${_programs})
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/links)
    file(CREATE_LINK /${_program_dir}/${_program} ${CMAKE_BINARY_DIR}/links/${_program} SYMBOLIC)
    install(FILES ${CMAKE_BINARY_DIR}/links/${_program} DESTINATION usr/bin)
  endforeach()

  set(PICBASE_MAINTAINER "picbase developers <picbase-dev@example.org>" CACHE STRING
      "Maintainer field and changelog signature of the Debian package")
  # The changelog's date is SOURCE_DATE_EPOCH's when set, so the package can be made again bit for bit.
  string(TIMESTAMP _changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/changelog.in ${CMAKE_BINARY_DIR}/deb/changelog @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/deb/changelog.Debian.gz
    COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/deb/changelog > ${CMAKE_BINARY_DIR}/deb/changelog.Debian.gz
    DEPENDS ${CMAKE_BINARY_DIR}/deb/changelog VERBATIM)
  add_custom_target(picbase_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/deb/changelog.Debian.gz)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/deb/copyright ${CMAKE_BINARY_DIR}/deb/changelog.Debian.gz
                ${PROJECT_SOURCE_DIR}/NOTICE DESTINATION usr/share/doc/picbase)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/deb/lintian-overrides DESTINATION usr/share/lintian/overrides
          RENAME picbase)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME picbase)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_CONTACT "${PICBASE_MAINTAINER}")
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PICBASE_MAINTAINER}")
  # Libraries come from the programs themselves (dpkg-shlibdeps); Qt's platform plugins and the
  # libgsf mdbtool reads OLE compound documents with are loaded at run time, so no program links them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, ${PICBASE_GSF_PACKAGE}")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pictures kept in an Access database")
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "picbase shows the pictures stored in the column ris of the table table1 of the\n"
      "Access database db2.mdb in its program folder /opt/picbase, moves through the\n"
      "records with a navigator bar and stores new pictures byte for byte.\n"
      "\n"
      "The package also holds mdbtool, which lists, prints (as TSV, CSV or JSON) and\n"
      "changes the tables of Access databases and takes the pictures out of their\n"
      "OLE objects, and picdecode, which decodes pictures as picbase does.")
  include(CPack)
endif()
