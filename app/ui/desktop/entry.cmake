# Writes the menu entry (kalvento.desktop) for the program installed at
# KV_INSTALLED_PROGRAM: KV_DESKTOP_IN is the template, KV_DESKTOP_OUT the file.
# Run at install time (the prefix is known only then) or with cmake -P.
#
# The program's path goes into two keys, each by the desktop entry rules:
# - Exec= is a command line: the path is one argument in double quotes, in
#   which '"', '`', '$' and '\' take a backslash; a literal '%' is "%%".
# - TryExec= is a plain string: not quoted.
# Both are then string values, whose own escapes apply on top: '\' is "\\",
# newline, tab and carriage return are "\n", "\t", "\r", and a leading blank
# is "\s". So a quoted backslash ends up as four backslashes in the file.
# (GLib's launcher tests the Exec= program before it turns "%%" into '%', so
# it starts no program whose path holds a '%'; no form of the entry could.)

# The string escapes of a desktop entry value.
function(kv_desktop_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  string(REPLACE "\r" "\\r" value "${value}")
  string(REGEX REPLACE "^ " "\\\\s" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# One argument of an Exec= command line, quoted (quoting is always allowed).
function(kv_desktop_exec_argument out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "`" "\\`" value "${value}")
  string(REPLACE "$" "\\$" value "${value}")
  string(REPLACE "%" "%%" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

foreach(_v KV_INSTALLED_PROGRAM KV_DESKTOP_IN KV_DESKTOP_OUT)
  if(NOT DEFINED ${_v})
    message(FATAL_ERROR "entry.cmake: ${_v} is not set")
  endif()
endforeach()

kv_desktop_exec_argument(_kv_exec "${KV_INSTALLED_PROGRAM}")
kv_desktop_string(KV_DESKTOP_EXEC "${_kv_exec}")
kv_desktop_string(KV_DESKTOP_TRYEXEC "${KV_INSTALLED_PROGRAM}")
configure_file("${KV_DESKTOP_IN}" "${KV_DESKTOP_OUT}" @ONLY)
