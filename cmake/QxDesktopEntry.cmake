# Install-time steps of the desktop integration, run by install(CODE).

# qx_write_desktop_entry(<source> <work folder> <destination folder> <program>
# <bin folder>): installs the entry with every "Exec=<program>" naming the
# installed program by its full path, so it starts whether or not the folder
# is on PATH. A path with a blank or another reserved character is quoted
# and escaped as desktop entries require; '%' is doubled in any path.
# file(INSTALL) puts DESTDIR
# before the destination folder. The entry is made in the work
# folder first, so that the install manifest lists it; one sub-folder per
# destination, as installs into several prefixes may run at once.
function(qx_write_desktop_entry src workdir destdir program bindir)
  set(path "${bindir}/${program}")
  # Quoted only where the path needs it: xdg-open on a desktop without its
  # own opener (a plain window manager) takes the first word of Exec as it
  # stands, quotes included.
  string(REGEX MATCH "[ \t\n\"'\\><~|&;$*?#()`]" reserved "${path}")
  if(reserved STREQUAL "")
    string(REPLACE "%" "%%" path "${path}")
  else()
    string(REPLACE "\\" "\\\\" path "${path}")
    string(REPLACE "\"" "\\\"" path "${path}")
    string(REPLACE "`" "\\`" path "${path}")
    string(REPLACE "$" "\\$" path "${path}")
    string(REPLACE "%" "%%" path "${path}")
    # The string escape of the file format comes on top of the quoting.
    string(REPLACE "\\" "\\\\" path "${path}")
    set(path "\"${path}\"")
  endif()
  file(READ "${src}" text)
  # The path goes in by plain replacement: a regular expression's
  # replacement would read its backslashes.
  string(REGEX REPLACE "(^|\n)Exec=${program}( |\n|$)" "\\1Exec=@QX_EXEC@\\2" text "${text}")
  string(REPLACE "@QX_EXEC@" "${path}" text "${text}")
  string(MD5 key "$ENV{DESTDIR}${destdir}")
  get_filename_component(name "${src}" NAME)
  set(work "${workdir}/${key}/${name}")
  file(WRITE "${work}" "${text}")
  file(INSTALL DESTINATION "${destdir}" TYPE FILE FILES "${work}")
  # file(INSTALL) lists the entry in this function's scope only.
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# qx_update_desktop_databases(<share folder>): makes the new file types and
# entries known at once (a double click on a movie opens the player). Left
# to the packager when DESTDIR is set; a missing tool or a failure is said
# and the install goes on.
function(qx_update_desktop_databases share)
  if(NOT "$ENV{DESTDIR}" STREQUAL "")
    message(STATUS "DESTDIR is set: update-mime-database and update-desktop-database are left to the package")
    return()
  endif()
  foreach(step "update-mime-database;mime" "update-desktop-database;applications")
    list(GET step 0 tool)
    list(GET step 1 sub)
    find_program(exe ${tool} NO_CACHE)
    if(NOT exe OR NOT IS_DIRECTORY "${share}/${sub}")
      message(STATUS "Not run: ${tool} ${share}/${sub}")
      continue()
    endif()
    execute_process(COMMAND "${exe}" "${share}/${sub}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(rc EQUAL 0)
      message(STATUS "Updated: ${share}/${sub}")
    else()
      message(STATUS "${tool} ${share}/${sub} failed (${rc}): ${out}")
    endif()
    unset(exe)
  endforeach()
endfunction()
