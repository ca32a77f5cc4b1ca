# Shared CMake helpers.

# Adds each listed folder that has a CMakeLists.txt.
function(orvane_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# orvane_module(NAME SOURCES ... [LIBS ...])
# A subsystem of the app library: a static, position-independent library that
# tests link directly and that the shared app library takes in whole.
function(orvane_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_LIBS})
  target_compile_definitions(${name} PUBLIC QT_NO_KEYWORDS)
  set_property(GLOBAL APPEND PROPERTY ORVANE_APP_MODULES ${name})
endfunction()

# orvane_test(NAME SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [OWN_MAIN])
# One GoogleTest executable; its cases are registered with ctest. Without
# OWN_MAIN it runs under a QCoreApplication. The folders tests need come from
# tests/support/test_env.h (compiled in, overridable by the environment).
function(orvane_test name)
  cmake_parse_arguments(T "OWN_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock orvane_test_support)
  if(NOT T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE orvane_test_main)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(_props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND _props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${_props})
endfunction()
