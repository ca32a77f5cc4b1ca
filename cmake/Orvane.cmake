# Shared CMake helpers.

# Adds each listed folder that has a CMakeLists.txt.
function(orvane_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# orvane_module(NAME SOURCES ... [LIBS ...] [DEPENDS module ...])
# A subsystem of the app library: a static, position-independent library that
# tests link directly and that the shared app library takes in whole.
# DEPENDS names the app modules (and engine libraries) this one may include;
# they are linked too (see orvane_link_modules), so a program that links a
# module gets its neighbours. The include check (scripts/check_includes.py)
# holds the folder to them.
function(orvane_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  orvane_link_modules(${name} ${M_DEPENDS})
  target_link_libraries(${name} PUBLIC ${M_LIBS})
  target_compile_definitions(${name} PUBLIC QT_NO_KEYWORDS)
  set_property(GLOBAL APPEND PROPERTY ORVANE_APP_MODULES ${name})
  orvane_boundary(DEPENDS ${M_DEPENDS})
endfunction()

# orvane_link_modules(TARGET module ...)
# Links app modules to TARGET for every program except the app library,
# which takes each module whole exactly once (a second, plain copy would
# define its symbols twice).
function(orvane_link_modules target)
  foreach(_m IN LISTS ARGN)
    target_link_libraries(${target} PUBLIC "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:ORVANE_TAKES_MODULES_WHOLE>>>:${_m}>")
  endforeach()
endfunction()

# orvane_boundary([DEPENDS target ...])
# Declares which folders the current folder's code may include: its own and
# those of the named targets. Every folder with C++ code declares this once
# or more (each module does it through orvane_module).
function(orvane_boundary)
  cmake_parse_arguments(B "" "" "DEPENDS" ${ARGN})
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY ORVANE_BOUNDARY_FOLDERS ${_rel})
  string(MAKE_C_IDENTIFIER "${_rel}" _key)
  set_property(GLOBAL APPEND PROPERTY ORVANE_BOUNDARY_${_key} ${B_DEPENDS})
endfunction()

# Writes the declared boundaries, one line a folder: "folder: allowed ...".
function(orvane_write_boundaries out)
  get_property(_folders GLOBAL PROPERTY ORVANE_BOUNDARY_FOLDERS)
  list(REMOVE_DUPLICATES _folders)
  list(SORT _folders)
  set(_text "")
  foreach(_f IN LISTS _folders)
    string(MAKE_C_IDENTIFIER "${_f}" _key)
    get_property(_deps GLOBAL PROPERTY ORVANE_BOUNDARY_${_key})
    set(_dirs "")
    foreach(_d IN LISTS _deps)
      if(NOT TARGET ${_d})
        message(FATAL_ERROR "${_f} declares a dependency on ${_d}, which is no target")
      endif()
      get_target_property(_src ${_d} SOURCE_DIR)
      file(RELATIVE_PATH _drel ${PROJECT_SOURCE_DIR} ${_src})
      list(APPEND _dirs ${_drel})
    endforeach()
    list(REMOVE_DUPLICATES _dirs)
    list(JOIN _dirs " " _joined)
    string(APPEND _text "${_f}: ${_joined}\n")
  endforeach()
  file(GENERATE OUTPUT ${out} CONTENT "${_text}")
endfunction()

# orvane_test(NAME SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [OWN_MAIN | QUICK_MAIN])
# One GoogleTest executable; its cases are registered with ctest. By default
# it runs under a QCoreApplication; QUICK_MAIN gives it a QGuiApplication that
# fails the run on QML warnings; OWN_MAIN leaves main to the test. The folders tests need come from
# tests/support/test_env.h (compiled in, overridable by the environment).
function(orvane_test name)
  cmake_parse_arguments(T "OWN_MAIN;QUICK_MAIN;SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock orvane_test_support)
  if(T_QUICK_MAIN)
    target_link_libraries(${name} PRIVATE orvane_quick_test_main)
  elseif(NOT T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE orvane_test_main)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(_props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND _props LABELS "${T_LABELS}")
  endif()
  # Cases whose real model turns would crawl beside a full parallel run.
  if(T_SERIAL)
    list(APPEND _props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${_props})
endfunction()

# orvane_keep_qml_types(TARGET URI)
# A static QML module registers its C++ types from a generated source that
# nothing calls, so a program would leave it out of the link: every program
# (and the app library) that links TARGET keeps its registration function,
# qml_register_types_<URI with "_" for ".">().
function(orvane_keep_qml_types target uri)
  string(REPLACE "." "_" _name "qml_register_types_${uri}")
  string(LENGTH "${_name}" _length)
  target_link_options(${target} INTERFACE "LINKER:--undefined=_Z${_length}${_name}v")
endfunction()
