set(ORVANE_CORE_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/app_exception_test.cpp
)
