include_guard(GLOBAL)

# The layering as the build holds it, in every configuration:
# - a library sees the headers of the libraries it links and no others
#   (qx_public_headers in QxHelpers.cmake);
# - no include reaches past that by a relative or absolute path, and only
#   the libraries that hold windows include Qt Widgets: each library's
#   files are read before it compiles (QxCheckIncludes.cmake): every file
#   of its folders but those no compiler reads (a `.inc` is read too);
# - a library calls only what it links: each static library that holds no
#   window is linked whole with only what it links itself (qx_link_alone).

# The libraries that hold windows, the only ones that may include Qt
# Widgets: the programs' window libraries, the shared windows, the update
# wizard, the message boxes and file dialogs, the tray balloons and their
# box, and the engine's one dialog.
set(QX_WINDOW_LIBRARIES
  qxwindows
  qxplatform_qtui
  qxplatform_notify
  qxupdate_wizard
  qxengine_soundrecorder_dialog
  qxeditor_dialogs
  qxeditor_main
  qxrecorder_app
  qxrecorder_report
  qxjournixserver_ui
  qxlauncher)

# Files in a library's folders that no compiler reads.
set(QX_NOT_SOURCE_RE "(/CMakeLists\\.txt|\\.(cmake|sh|py|md|txt|htm|html|css|svg|png|ico|xml|xsl|desktop|qxr|rtf|map))$")

set(QX_LAYERING_DIR ${CMAKE_BINARY_DIR}/layering)

# qx_layered_library(<target>): the target's files are read by the include
# check. The product's libraries are found by qx_seal_layering itself; the
# tests name their scratch libraries here.
function(qx_layered_library target)
  set_property(GLOBAL APPEND PROPERTY QX_LAYERED_LIBRARIES ${target})
endfunction()

# qx_link_alone(<library> [EXCLUDE_FROM_ALL]): link_<library>, a program
# that links the library whole with nothing but what it links itself, so
# that any call it makes to a library it does not link is an undefined
# reference. Never run.
function(qx_link_alone lib)
  set(main ${QX_LAYERING_DIR}/link_alone.cpp)
  file(CONFIGURE OUTPUT ${main} CONTENT
    "// Links one library whole with only what it links itself; never run.\nint main() { return 0; }\n")
  add_executable(link_${lib} ${ARGN} ${main})
  target_link_libraries(link_${lib} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
endfunction()

# Every library target made in `dir` and below, but in the tests' and
# benchmarks' folders.
function(qx_collect_libraries dir out)
  set(found "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(s ${subs})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${s})
    if(NOT rel MATCHES "^(tests|bench)(/|$)")
      qx_collect_libraries(${s} more)
      list(APPEND found ${more})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The names of the Qt Widgets headers (bare, as <QWidget>, <qwidget.h>).
function(qx_widget_headers out)
  set(names "")
  find_package(Qt6 QUIET COMPONENTS Widgets)
  if(TARGET Qt6::Widgets)
    get_target_property(dirs Qt6::Widgets INTERFACE_INCLUDE_DIRECTORIES)
    foreach(d ${dirs})
      if(d MATCHES "/QtWidgets$")
        get_filename_component(root ${d} DIRECTORY)
        foreach(m QtWidgets QtOpenGLWidgets QtPrintSupport)
          if(IS_DIRECTORY ${root}/${m})
            file(GLOB hs RELATIVE ${root}/${m} ${root}/${m}/*)
            list(APPEND names ${hs})
          endif()
        endforeach()
        # Qt Widgets keeps forwarders to what moved into Qt GUI (qaction.h).
        foreach(m QtGui QtCore)
          file(GLOB hs RELATIVE ${root}/${m} ${root}/${m}/*)
          if(hs)
            list(REMOVE_ITEM names ${hs})
          endif()
        endforeach()
      endif()
    endforeach()
  endif()
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# qx_seal_layering(): at the end of the top CMakeLists.txt, once every
# library is made: the include check of each library and the engine's
# libraries that hold no window linked alone.
function(qx_seal_layering)
  qx_collect_libraries(${PROJECT_SOURCE_DIR} libs)
  get_property(extra GLOBAL PROPERTY QX_LAYERED_LIBRARIES)
  list(APPEND libs ${extra})
  list(REMOVE_DUPLICATES libs)

  # Who owns what: a library owns the folders it names in
  # qx_public_headers and those of its sources (with the folders below them
  # that no other library owns), and the single headers it names there.
  set(table "")
  # Two rounds: the folders named in qx_public_headers first, so that a
  # folder goes to the library that publishes it before one that only has
  # sources there (a program's main() beside its window library).
  set(dir_owned "")
  foreach(lib ${libs})
    get_target_property(items ${lib} QX_OWNED_ITEMS)
    if(NOT items)
      set(items "")
    endif()
    get_target_property(srcs ${lib} SOURCES)
    get_target_property(sdir ${lib} SOURCE_DIR)
    set(files "")
    set(dirs "")
    foreach(i ${items})
      if(IS_DIRECTORY ${i})
        list(APPEND dirs ${i})
        string(HEX "${i}" key)
        if(NOT DEFINED dir_owner_${key})
          set(dir_owner_${key} ${lib})
          list(APPEND dir_owned ${i})
        endif()
      else()
        list(APPEND files ${i})
      endif()
    endforeach()
    foreach(s ${srcs})
      if(s MATCHES "^\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${sdir} NORMALIZE)
      # Generated sources (versions, moc) are not read, but a test's
      # scratch library's are.
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${s} generated)
      if(generated AND NOT lib IN_LIST extra)
        continue()
      endif()
      list(APPEND files ${s})
      get_filename_component(d ${s} DIRECTORY)
      list(APPEND dirs ${d})
    endforeach()
    list(REMOVE_DUPLICATES dirs)
    set(QX_OWN_FILES_${lib} ${files})
    set(QX_OWN_DIRS_${lib} ${dirs})
    foreach(f ${files})
      string(HEX "${f}" key)
      if(NOT DEFINED file_owner_${key})
        set(file_owner_${key} ${lib})
        string(APPEND table "set(QXF_${key} ${lib})\n")
      endif()
    endforeach()
  endforeach()
  foreach(lib ${libs})
    foreach(d ${QX_OWN_DIRS_${lib}})
      string(HEX "${d}" key)
      if(NOT DEFINED dir_owner_${key})
        set(dir_owner_${key} ${lib})
        list(APPEND dir_owned ${d})
      endif()
    endforeach()
  endforeach()
  foreach(d ${dir_owned})
    string(HEX "${d}" key)
    string(APPEND table "set(QXD_${key} ${dir_owner_${key}})\n")
  endforeach()
  qx_widget_headers(widgets)
  string(APPEND table "set(QX_WIDGET_HEADERS \"${widgets}\")\n")
  set(owners ${QX_LAYERING_DIR}/owners.cmake)
  file(CONFIGURE OUTPUT ${owners} CONTENT "${table}" @ONLY)

  # Each library's check: its own files, and those below its folders that
  # no other library owns.
  set(script ${PROJECT_SOURCE_DIR}/cmake/QxCheckIncludes.cmake)
  foreach(lib ${libs})
    set(read ${QX_OWN_FILES_${lib}})
    foreach(d ${QX_OWN_DIRS_${lib}})
      string(HEX "${d}" key)
      if(NOT dir_owner_${key} STREQUAL lib)
        continue()
      endif()
      file(GLOB_RECURSE below CONFIGURE_DEPENDS ${d}/*)
      list(FILTER below EXCLUDE REGEX "${QX_NOT_SOURCE_RE}")
      foreach(f ${below})
        string(HEX "${f}" fkey)
        if(DEFINED file_owner_${fkey})
          if(file_owner_${fkey} STREQUAL lib)
            list(APPEND read ${f})
          endif()
          continue()
        endif()
        # The nearest owned folder above the file decides.
        get_filename_component(up ${f} DIRECTORY)
        while(NOT up STREQUAL "/")
          string(HEX "${up}" ukey)
          if(DEFINED dir_owner_${ukey})
            if(dir_owner_${ukey} STREQUAL lib)
              list(APPEND read ${f})
            endif()
            break()
          endif()
          get_filename_component(up ${up} DIRECTORY)
        endwhile()
      endforeach()
    endforeach()
    list(FILTER read EXCLUDE REGEX "${QX_NOT_SOURCE_RE}")
    list(REMOVE_DUPLICATES read)
    set(windows OFF)
    if(lib IN_LIST QX_WINDOW_LIBRARIES)
      set(windows ON)
    endif()
    set(list_file ${QX_LAYERING_DIR}/${lib}.cmake)
    file(CONFIGURE OUTPUT ${list_file} CONTENT
      "set(QX_LIBRARY ${lib})\nset(QX_HOLDS_WINDOWS ${windows})\nset(QX_OWNERS \"${owners}\")\nset(QX_FILES \"${read}\")\n"
      @ONLY)
    set(stamp ${QX_LAYERING_DIR}/${lib}.checked)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DQX_LIBRARY_LIST=${list_file} -DQX_STAMP=${stamp} -P ${script}
      DEPENDS ${read} ${list_file} ${owners} ${script}
      COMMENT "Checking the includes of ${lib}"
      VERBATIM)
    add_custom_target(${lib}_includes DEPENDS ${stamp})
    add_dependencies(${lib} ${lib}_includes)
  endforeach()

  foreach(lib ${libs})
    get_target_property(type ${lib} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" AND NOT lib IN_LIST QX_WINDOW_LIBRARIES AND NOT lib IN_LIST extra)
      qx_link_alone(${lib})
    endif()
  endforeach()
endfunction()
