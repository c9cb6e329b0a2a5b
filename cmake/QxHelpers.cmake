include_guard(GLOBAL)

# qx_add_gtest(<target> [LABELS l...] [TSAN] [SERIAL] SOURCES s... [LIBS l...])
# One GoogleTest executable registered test by test with ctest.
# TSAN marks a stress test that also runs in the ThreadSanitizer build;
# in that build only such executables are made.
function(qx_add_gtest target)
  cmake_parse_arguments(A "TSAN;SERIAL" "" "LABELS;SOURCES;LIBS" ${ARGN})
  if(QX_TSAN AND NOT A_TSAN)
    return()
  endif()
  if(QX_FUZZ)
    return()
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE qxtestsupport ${A_LIBS} GTest::gtest GTest::gmock)
  # GoogleTest and GoogleMock parsed once for every test program.
  if(QX_PCH AND TARGET qxtest_pch)
    target_precompile_headers(${target} REUSE_FROM qxtest_pch)
    # The header is built as Qt's users are: with _REENTRANT and -fPIC.
    target_compile_definitions(${target} PRIVATE _REENTRANT)
    target_compile_options(${target} PRIVATE -fPIC)
  endif()
  # SERIAL: its tests run alone, for figures measured against real peers.
  set(serial "")
  if(A_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST)
  # The properties are set once the tests are found: the discovery writes
  # its PROPERTIES out as one flat list, where several labels would take
  # the place of the names after them (TIMEOUT, RUN_SERIAL were lost).
  set(props ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
  file(GENERATE OUTPUT ${props} CONTENT
"if(${target}_TESTS)
  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${A_LABELS}\" TIMEOUT 300 ${serial})
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
  if(QX_TSAN)
    add_dependencies(qx_tsan_tests ${target})
  endif()
endfunction()

# qx_add_fuzzer(<target> SOURCES s... [LIBS l...]): a libFuzzer target with
# QX_FUZZ (target qx_fuzzers). In the test builds the same entry point is
# linked to a small driver and ctest runs it over the target's seeds and
# regression inputs, tests/fuzz/<target>/seeds and .../regressions.
function(qx_add_fuzzer target)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(QX_FUZZ)
    add_executable(${target} ${A_SOURCES})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${target} PRIVATE ${A_LIBS})
    add_dependencies(qx_fuzzers ${target})
  elseif(QX_TESTS AND NOT QX_TSAN)
    set(inputs ${PROJECT_SOURCE_DIR}/tests/fuzz/${target})
    add_executable(${target} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/fuzz_driver.cpp)
    target_link_libraries(${target} PRIVATE ${A_LIBS})
    add_test(NAME fuzz.${target} COMMAND ${target} ${inputs}/seeds ${inputs}/regressions)
    set_tests_properties(fuzz.${target} PROPERTIES LABELS "unit;fuzz" TIMEOUT 300)
  endif()
endfunction()

# qx_public_headers(<target> [TREE] <folder or header>...): the target's
# public include folder, in place of the source tree's root. It holds links
# to the headers of the folders the target owns (a folder's own headers, not
# its sub-folders', which other libraries own) under their source paths, so
# an include keeps its spelling ("engine/format/actions.h") while a source
# sees only the headers of its own library and of those it links: an
# include that runs against the layering does not compile. TREE links whole
# folders with everything below them (the tests' own folders).
function(qx_public_headers target)
  cmake_parse_arguments(A "TREE" "" "" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/inc/${target})
  # Links of headers that moved away go at each configure.
  get_property(seen GLOBAL PROPERTY QX_PUBLIC_HEADERS_${target})
  if(NOT seen)
    file(REMOVE_RECURSE ${root})
    set_property(GLOBAL PROPERTY QX_PUBLIC_HEADERS_${target} ON)
  endif()
  foreach(item ${A_UNPARSED_ARGUMENTS})
    if(IS_ABSOLUTE ${item})
      file(RELATIVE_PATH item ${PROJECT_SOURCE_DIR} ${item})
    endif()
    set(src ${PROJECT_SOURCE_DIR}/${item})
    if(NOT A_TREE)
      # What the target owns, for the include check (QxLayering.cmake).
      set_property(TARGET ${target} APPEND PROPERTY QX_OWNED_ITEMS ${src})
    endif()
    if(A_TREE OR NOT IS_DIRECTORY ${src})
      set(links ${item})
    else()
      file(GLOB links CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${src}/*.h)
    endif()
    foreach(l ${links})
      get_filename_component(d ${root}/${l} DIRECTORY)
      file(MAKE_DIRECTORY ${d})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${l} ${root}/${l} SYMBOLIC)
    endforeach()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# qx_folder_headers(<name> <folder>...): every target made from here on in
# this folder and below sees the headers of the given folders, whole (the
# tests' and benchmarks' own support headers), through the interface
# library <name>.
function(qx_folder_headers name)
  if(NOT TARGET ${name})
    add_library(${name} INTERFACE)
    qx_public_headers(${name} TREE ${ARGN})
  endif()
  link_libraries(${name})
endfunction()

# qx_library(<target> <dir> [LIBS...]): static library from every .cpp below dir.
function(qx_library target dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  add_library(${target} STATIC ${srcs})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  qx_public_headers(${target} ${rel})
  target_link_libraries(${target} PUBLIC ${ARGN})
endfunction()

# qx_version_section(<target>): the program's version text in its ".qxver"
# section, where the launcher reads it from the file without running it.
function(qx_version_section target)
  set(v "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(src ${CMAKE_CURRENT_BINARY_DIR}/${target}_qxver.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT
    "// Generated: the version text of ${target}.\n[[gnu::used, gnu::section(\".qxver\")]] extern const char qx_version_text[] = \"${v}\";\n")
  target_sources(${target} PRIVATE ${src})
endfunction()

# qx_install_program(<target>): the program into the application folder and
# a relative link to it in bin/ (the program finds its folder through
# /proc/self/exe, which names the file the link leads to).
function(qx_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${QX_APP_DIR})
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(MAKE_DIRECTORY \"\${bin}\")
    file(REMOVE \"\${bin}/${name}\")
    file(CREATE_LINK \"../${QX_APP_DIR}/${name}\" \"\${bin}/${name}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${bin}/${name}\")
    message(STATUS \"Link: \${bin}/${name} -> ../${QX_APP_DIR}/${name}\")")
endfunction()

# qx_install_desktop_entry(<entry file> <program>): the entry into
# share/applications, its Exec lines naming the program in <prefix>/bin by
# its full path (the prefix is known only at install time).
function(qx_install_desktop_entry file program)
  get_filename_component(src "${file}" ABSOLUTE)
  install(CODE "include(\"${PROJECT_SOURCE_DIR}/cmake/QxDesktopEntry.cmake\")
    qx_write_desktop_entry(\"${src}\" \"${CMAKE_BINARY_DIR}/desktop-entries\"
      \"\${CMAKE_INSTALL_PREFIX}/share/applications\" ${program} \"\${CMAKE_INSTALL_PREFIX}/bin\")")
endfunction()

# qx_gcc12_restrict_false_alarm(<source>...): GCC 12 at -O2 and above warns
# -Wrestrict inside libstdc++'s char_traits.h for some std::string
# assignments and concatenations (GCC bugs 105329 and 105651, mended in 13);
# the sources where that false alarm arises compile without it.
function(qx_gcc12_restrict_false_alarm)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS -Wno-restrict)
  endif()
endfunction()
