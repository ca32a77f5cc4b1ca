# The whisper worker. It loads sk_whisper by name at run time and never links
# it, so whisper's ggml never meets the llama.cpp worker's in one process.
list(APPEND ORVANE_WORKER_SOURCES ${PROJECT_SOURCE_DIR}/worker/whisper_worker.cpp)
list(APPEND ORVANE_WORKER_LIBS ${CMAKE_DL_LIBS})
if(TARGET sk_whisper)
  # Built with the worker so the library is there when the worker asks for it.
  cmake_language(DEFER CALL add_dependencies orvane-worker sk_whisper)
endif()
