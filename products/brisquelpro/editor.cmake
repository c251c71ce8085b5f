# BrisquelPro's editor (window, control panel, network-variant loader, button pictures), built
# into the product library together with the user-interface kit and the model manager it uses.
target_sources(brisquelpro_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/src/PluginEditor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/ControlsComponent.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/AlgorithmLoader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/EditorArt.cpp)
target_link_libraries(brisquelpro_core PUBLIC qv_ui qv_ui_models)
