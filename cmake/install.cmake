# The installed layout, under any prefix (`make install PREFIX=...`):
#   lib/tolvek/tolvek, lib/tolvek/release_version.txt  the program reads its version beside itself
#   bin/tolvek -> ../lib/tolvek/tolvek
#   bin/tolvek-make-certs                               scripts/make-certs.sh
#   share/man/man8/tolvek.8, tolvek-make-certs.8
#   share/tolvek/tolvek.service                         the systemd unit, ExecStart under this prefix
#   share/tolvek/tolvek.cfg.example, tolvek.nft         every setting with its default; a firewall example
#   share/doc/tolvek/operations.md, protocol.md
# scripts/make-deb.sh installs this with the prefix /usr and moves the unit,
# the settings and the firewall example to where a Debian system wants them.

install(TARGETS tolvek RUNTIME DESTINATION lib/tolvek)
install(FILES release_version.txt DESTINATION lib/tolvek)
install(CODE "file(MAKE_DIRECTORY \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin)
  file(CREATE_LINK ../lib/tolvek/tolvek \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/tolvek SYMBOLIC)")
install(PROGRAMS scripts/make-certs.sh DESTINATION bin RENAME tolvek-make-certs)

# tolvek.8 carries the program's own help text, so it is made from the built
# program (see scripts/man-page.sh); tolvek-make-certs.8 is written by hand.
set(TOLVEK_MAN_PAGE ${CMAKE_BINARY_DIR}/man/tolvek.8)
add_custom_command(OUTPUT ${TOLVEK_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
  COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/man-page.sh $<TARGET_FILE:tolvek>
          ${CMAKE_SOURCE_DIR}/docs/man/tolvek.8.in ${TOLVEK_MAN_PAGE}
  DEPENDS tolvek ${CMAKE_SOURCE_DIR}/scripts/man-page.sh ${CMAKE_SOURCE_DIR}/docs/man/tolvek.8.in
  COMMENT "Writing the manual page tolvek.8")
add_custom_target(man_page ALL DEPENDS ${TOLVEK_MAN_PAGE})
install(FILES ${TOLVEK_MAN_PAGE} docs/man/tolvek-make-certs.8 DESTINATION share/man/man8)

# The unit names the program and its documentation under the prefix that is being installed to.
install(CODE "set(bindir \${CMAKE_INSTALL_PREFIX}/bin)
  set(docdir \${CMAKE_INSTALL_PREFIX}/share/doc/tolvek)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/tolvek/tolvek.service\")
  configure_file(${CMAKE_SOURCE_DIR}/deploy/tolvek.service.in
    \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/tolvek/tolvek.service @ONLY)")
install(FILES deploy/tolvek.cfg.example deploy/tolvek.nft DESTINATION share/tolvek)
install(FILES docs/operations.md docs/protocol.md DESTINATION share/doc/tolvek)
