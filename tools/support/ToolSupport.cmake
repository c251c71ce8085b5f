# qv_tool_support: what the offline renderers and the editor snapshot tools share (WAV files,
# the renderers' command line, block-wise offline rendering, PNG snapshots of an editor).
# Included by tools/CMakeLists.txt before the tool folders are added, so the target exists
# before any tool links it.
add_library(qv_tool_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/OfflineRender.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EditorSnapshot.cpp
)
target_include_directories(qv_tool_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(qv_tool_support PUBLIC quenvald_juce)
