include(${CMAKE_CURRENT_LIST_DIR}/kit_tests.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/helpers_tests.cmake)
set(ORVANE_CORE_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/app_exception_test.cpp
  ${ORVANE_KIT_TEST_SOURCES}
  ${ORVANE_HELPERS_TEST_SOURCES}
)
