# `cmake --install` lays the program out as one prefix: the executables in
# bin/, the app library, the runtime libraries and the prebuilt engines in
# lib/ (llama.cpp in lib/llama, so its ggml never meets whisper's), the icon
# font in share/orvane, and the desktop entry, icon and AppStream file where
# desktops look for them. Every program finds its pieces from its own path.
include(GNUInstallDirs)
set(ORVANE_ID net.kestrin.orvane)

foreach(_exe orvane orvane-worker skylance_helper)
  if(TARGET ${_exe})
    set_target_properties(${_exe} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
    install(TARGETS ${_exe} RUNTIME DESTINATION bin)
  endif()
endforeach()
foreach(_lib orvane_app lm_runtime sk_shim sk_whisper)
  if(TARGET ${_lib})
    get_target_property(_rpath ${_lib} INSTALL_RPATH)
    if(NOT _rpath)
      set_target_properties(${_lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
    endif()
    install(TARGETS ${_lib} LIBRARY DESTINATION lib)
  endif()
endforeach()

set(_prebuilt ${ORVANE_PREBUILT_DIR})
if(EXISTS ${_prebuilt}/whisper)
  install(DIRECTORY ${_prebuilt}/whisper/ DESTINATION lib FILES_MATCHING PATTERN "*.so*")
endif()
if(EXISTS ${_prebuilt}/llama)
  install(DIRECTORY ${_prebuilt}/llama/ DESTINATION lib/llama FILES_MATCHING PATTERN "*.so*")
endif()
foreach(_file onnxruntime/libonnxruntime.so.1 sqlite-vec/vec0.so)
  if(EXISTS ${_prebuilt}/${_file})
    install(FILES ${_prebuilt}/${_file} DESTINATION lib)
  endif()
endforeach()
if(EXISTS ${_prebuilt}/phosphor/src)
  install(DIRECTORY ${_prebuilt}/phosphor/src/ DESTINATION share/orvane/phosphor)
endif()

# The desktop files as installed, in the build tree: the AppStream release
# is the build's version.
set(_desktop ${CMAKE_BINARY_DIR}/desktop)
configure_file(${PROJECT_SOURCE_DIR}/host/desktop/${ORVANE_ID}.metainfo.xml.in ${_desktop}/${ORVANE_ID}.metainfo.xml @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/host/desktop/${ORVANE_ID}.desktop ${_desktop}/${ORVANE_ID}.desktop COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/host/desktop/${ORVANE_ID}.svg ${_desktop}/${ORVANE_ID}.svg COPYONLY)
install(FILES ${_desktop}/${ORVANE_ID}.desktop DESTINATION share/applications)
install(FILES ${_desktop}/${ORVANE_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${_desktop}/${ORVANE_ID}.svg DESTINATION share/icons/hicolor/scalable/apps)
