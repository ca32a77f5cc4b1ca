# Runtime kit (values, codec, channels, workers, serial chains, time-outs).
include(${CMAKE_CURRENT_LIST_DIR}/kit_sources.cmake)
# App-core parts (paths, logging, job token, shared helpers, meeting values).
include(${CMAKE_CURRENT_LIST_DIR}/helpers_sources.cmake)
set(ORVANE_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/app_exception.cpp
  ${ORVANE_KIT_SOURCES}
  ${ORVANE_HELPERS_SOURCES}
)
