# Many instances of each spectral product in one process, on one core, through the headless VST3
# host (bench_instances): cost per instance and memory per further instance at 1, 2, 4 and 8.
set(qv_instance_bundles BrisquelPro Brisquel Tarnavel Drevnik Casmirel)
set(qv_instance_defs "")
foreach(name IN LISTS qv_instance_bundles)
    if(TARGET ${name}_VST3 AND TARGET qv_vst3host)
        list(APPEND qv_instance_defs
            "QV_BUNDLE_${name}=\"$<TARGET_GENEX_EVAL:${name}_VST3,$<TARGET_PROPERTY:${name}_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>\"")
        set(qv_instance_deps ${qv_instance_deps} ${name}_VST3)
    endif()
endforeach()
if(qv_instance_defs)
    add_executable(bench_instances ${CMAKE_CURRENT_LIST_DIR}/instances/instances_bench.cpp)
    target_link_libraries(bench_instances PRIVATE qv_vst3host)
    target_compile_definitions(bench_instances PRIVATE ${qv_instance_defs})
    add_dependencies(bench_instances ${qv_instance_deps})
endif()
