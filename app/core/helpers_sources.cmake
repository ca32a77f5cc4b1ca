# App-core parts: paths, logging, job token, shared helpers, meeting values.
set(ORVANE_HELPERS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/app_paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktop_open.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_logger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_queries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/job_token.cpp
  ${CMAKE_CURRENT_LIST_DIR}/meeting_titles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shared_helpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/speaker_name_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_match.cpp
)
