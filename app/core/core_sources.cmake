set(ORVANE_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/app_exception.cpp
)
