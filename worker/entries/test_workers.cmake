# Workers the kit's tests and benchmark drive: echo, crash, hang, post.
list(APPEND ORVANE_WORKER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../test_workers.cpp)
