# Sources of the meeting bridge and capture: list(APPEND ORVANE_HOST_SOURCES ...), list(APPEND ORVANE_HOST_LIBS ...)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ORVANE_PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(ORVANE_SOXR REQUIRED IMPORTED_TARGET soxr)

# The capture layers without the bridge, for tests and the benchmark.
add_library(orvane_host_audio STATIC
  ${CMAKE_CURRENT_LIST_DIR}/dispatch_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resampler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/level_meter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pcm_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capture_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/permission_probe.cpp)
target_include_directories(orvane_host_audio PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(orvane_host_audio PUBLIC Qt6::Core Threads::Threads PkgConfig::ORVANE_PULSE PkgConfig::ORVANE_SOXR)
target_compile_definitions(orvane_host_audio PUBLIC QT_NO_KEYWORDS)


# The meeting bridge. It uses the channel kit and the contract from the app
# library without naming them: the host links the app library, which holds
# them whole; tests link orvane_meeting and orvane_core after this.
add_library(orvane_host_bridge STATIC
  ${CMAKE_CURRENT_LIST_DIR}/process_activity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/meeting_native.cpp)
target_include_directories(orvane_host_bridge PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(orvane_host_bridge PUBLIC orvane_host_audio Qt6::Core Qt6::Gui Qt6::DBus QCoro6::Core)

list(APPEND ORVANE_HOST_LIBS orvane_host_bridge orvane_host_audio)
