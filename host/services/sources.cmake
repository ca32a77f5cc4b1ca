# Host services: window life cycle, HUD, hot key, player, conversion, PDF text,
# panels, drop and mail. Built as their own library so tests can link them
# without the rest of the host; orvane_host_lib takes it in.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ORVANE_HOSTSVC_DEPS REQUIRED IMPORTED_TARGET
  libavformat libavcodec libswresample libavutil poppler-cpp xcb)

add_library(orvane_host_services STATIC
  ${CMAKE_CURRENT_LIST_DIR}/aac_encoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_lifecycle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_file_converter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_chooser_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_chooser_portal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_panels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/global_hot_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hud.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hud_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/in_app_file_panels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/knowledge_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/meeting_services.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pdf_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/portal_shortcut.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording_player.cpp
)
target_include_directories(orvane_host_services PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(orvane_host_services PUBLIC QT_NO_KEYWORDS)
# The channel kit comes from the app library in the program and from
# orvane_core in tests, never both (one messenger per process).
target_link_libraries(orvane_host_services PUBLIC
  Qt6::Core Qt6::Gui Qt6::Qml Qt6::Quick Qt6::Multimedia Qt6::DBus Qt6::Concurrent QCoro6::Core
  PRIVATE PkgConfig::ORVANE_HOSTSVC_DEPS)
qt_add_resources(orvane_host_services orvane_host_services_qml
  PREFIX "/"
  FILES services/qml/HudCard.qml services/qml/HudButton.qml services/qml/FileChooser.qml
    services/qml/PickKind.qml)

# The installer joins the services to the meeting bridge; it lives in the host
# library, which has the bridge.
list(APPEND ORVANE_HOST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_services.cpp)
list(APPEND ORVANE_HOST_LIBS orvane_host_services orvane_app)
