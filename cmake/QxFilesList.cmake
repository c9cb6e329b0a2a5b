# qx_write_files_list(<application folder>): writes "fileslist.txt", one line
# per installed file, relative to the folder, CR LF ended, sorted; the list
# does not name itself. Run at install time after every other file is in.
function(qx_write_files_list dir)
  # The folder's "[", "]", "*" and "?" stand for themselves in the pattern.
  string(REGEX REPLACE "([][*?])" "[\\1]" pattern "${dir}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${dir}" "${pattern}/*")
  list(REMOVE_ITEM files fileslist.txt)
  list(SORT files)
  set(text "")
  foreach(f IN LISTS files)
    string(APPEND text "${f}\r\n")
  endforeach()
  file(WRITE "${dir}/fileslist.txt.new" "${text}")
  file(RENAME "${dir}/fileslist.txt.new" "${dir}/fileslist.txt")
  # In the install manifest too, for the uninstall.
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dir}/fileslist.txt")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
  list(LENGTH files n)
  message(STATUS "Files list: ${dir}/fileslist.txt (${n} files)")
endfunction()
