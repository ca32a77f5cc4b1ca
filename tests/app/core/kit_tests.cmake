set(ORVANE_KIT_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/message_codec_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/method_channel_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial_queue_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timeout_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_worker_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service_registry_test.cpp
)
