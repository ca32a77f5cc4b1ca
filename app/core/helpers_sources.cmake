# App-core parts: paths, logging, job token, shared text and time helpers.
set(ORVANE_HELPERS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/app_paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktop_open.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_logger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_queries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/job_token.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pending_meetings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_match.cpp
  ${CMAKE_CURRENT_LIST_DIR}/size_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/time_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_lists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/error_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/task_helpers.cpp
)
