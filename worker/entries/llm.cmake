# The language-model worker. It loads lm_runtime and sk_shim by path at run
# time and never links them, so llama.cpp's ggml never meets whisper's.
list(APPEND ORVANE_WORKER_SOURCES ${PROJECT_SOURCE_DIR}/worker/llm_worker.cpp)
list(APPEND ORVANE_WORKER_LIBS ${CMAKE_DL_LIBS})
cmake_language(DEFER CALL add_dependencies orvane-worker lm_runtime sk_shim)
