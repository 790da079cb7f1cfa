# Runs at install time (from cmake_install.cmake, with the variables that
# CMakeLists.txt sets in front of it): writes the desktop entry with Exec
# naming the program in the prefix chosen now, and installs it into
# share/applications under the identifier's name. DESTDIR is honoured by
# file(INSTALL).

if(IS_ABSOLUTE "${VELUMORA_PROGRAM}")
  set(program "${VELUMORA_PROGRAM}")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${VELUMORA_PROGRAM}")
endif()

# In a desktop entry's Exec key, "%" starts a field code, so a
# literal one is doubled; a path with a reserved character (a blank among
# them) is quoted, and inside the quotes '"', '`', '$' and '\' take a
# backslash. The value is also a string value, whose own escape rule then
# doubles every backslash.
if(program MATCHES "[\n\r\t]")
  message(FATAL_ERROR "the install prefix holds a control character: ${program}")
endif()
string(REPLACE "%" "%%" exec "${program}")
if(NOT exec MATCHES "^[A-Za-z0-9_./+%=:,@-]+$")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
  string(REPLACE "\\" "\\\\" exec "${exec}")
endif()
set(VELUMORA_EXEC "${exec}")

set(entry "${VELUMORA_ENTRY_FOLDER}/${VELUMORA_IDENTIFIER}.desktop")
configure_file("${VELUMORA_ENTRY_TEMPLATE}" "${entry}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${VELUMORA_APPLICATIONS}" TYPE FILE FILES "${entry}")
