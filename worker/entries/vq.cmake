# The second speech engine's workers. They load ONNX Runtime by name at run
# time (copied into the build's lib folder); the app never loads it.
list(APPEND ORVANE_WORKER_SOURCES
  ${PROJECT_SOURCE_DIR}/worker/vq_serve.cpp
  ${PROJECT_SOURCE_DIR}/worker/vq_asr_worker.cpp
  ${PROJECT_SOURCE_DIR}/worker/vq_stream_worker.cpp
  ${PROJECT_SOURCE_DIR}/worker/vq_diar_worker.cpp)
list(APPEND ORVANE_WORKER_LIBS orvane_vq_runtime)
