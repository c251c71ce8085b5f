# Benchmarks through the headless VST3 host on the real bundles: instantiation and
# first preparation, offline real-time factor, worst single callback.
if(TARGET BrisquelPro_VST3 AND TARGET qv_vst3host)
    add_executable(bench_vst3host_brisquelpro "${CMAKE_CURRENT_LIST_DIR}/vst3host/brisquelpro_bench.cpp")
    target_link_libraries(bench_vst3host_brisquelpro PRIVATE qv_vst3host benchmark::benchmark)
    target_compile_definitions(bench_vst3host_brisquelpro PRIVATE
        QV_BENCH_BUNDLE="$<TARGET_GENEX_EVAL:BrisquelPro_VST3,$<TARGET_PROPERTY:BrisquelPro_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
    add_dependencies(bench_vst3host_brisquelpro BrisquelPro_VST3)
endif()
