# Writes the desktop entry and the systemd user unit for the prefix of this install, then
# installs them. Run by cmake --install with the variables set just before.
if(IS_ABSOLUTE "${TOLVANE_BINDIR}")
    set(bindir "${TOLVANE_BINDIR}")
else()
    set(bindir "${CMAKE_INSTALL_PREFIX}/${TOLVANE_BINDIR}")
endif()
set(program "${bindir}/tolvane")
if(IS_ABSOLUTE "${TOLVANE_DATADIR}")
    set(datadir "${TOLVANE_DATADIR}")
else()
    set(datadir "${CMAKE_INSTALL_PREFIX}/${TOLVANE_DATADIR}")
endif()

# Where the PATH of every session finds it, the entry runs the bare name, as other packages do;
# elsewhere it runs the absolute path, quoted by the Exec key's rules (quoting is always allowed).
if(bindir STREQUAL "/usr/bin" OR bindir STREQUAL "/usr/local/bin")
    set(TOLVANE_EXEC "tolvane")
    set(TOLVANE_TRYEXEC "tolvane")
else()
    set(quoted "${program}")
    foreach(c "\\" "\"" "`" "$")
        string(REPLACE "${c}" "\\${c}" quoted "${quoted}")
    endforeach()
    set(quoted "\"${quoted}\"")
    string(REPLACE "\\" "\\\\" quoted "${quoted}")
    string(REPLACE "%" "%%" TOLVANE_EXEC "${quoted}")
    string(REPLACE "\\" "\\\\" TOLVANE_TRYEXEC "${program}")
endif()

# systemd: always quoted, with its own escapes for specifiers and variables.
set(unit_program "${program}")
string(REPLACE "\\" "\\\\" unit_program "${unit_program}")
string(REPLACE "\"" "\\\"" unit_program "${unit_program}")
string(REPLACE "%" "%%" unit_program "${unit_program}")
string(REPLACE "$" "$$" unit_program "${unit_program}")
set(TOLVANE_SERVICE_EXEC "\"${unit_program}\"")

set(staged "${TOLVANE_DATA_BINARY}/staged")
configure_file("${TOLVANE_DATA_SOURCE}/tolvane.desktop.in" "${staged}/tolvane.desktop" @ONLY)
configure_file("${TOLVANE_DATA_SOURCE}/tolvane.service.in" "${staged}/tolvane.service" @ONLY)
file(INSTALL "${staged}/tolvane.desktop"
     DESTINATION "${datadir}/applications")
# systemd looks in <prefix>/lib/systemd/user for /usr and /usr/local, whatever the libdir.
file(INSTALL "${staged}/tolvane.service"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/user")
