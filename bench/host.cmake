# qv_add_host_bench(<Name> BUNDLE <bundle target> SOURCES <files...>)
# A benchmark through the headless VST3 host on a product's real bundle (bench_vst3host_<name>):
# instantiation and first preparation, offline real-time factor, worst single callback.
function(qv_add_host_bench name)
    cmake_parse_arguments(ARG "" "BUNDLE" "SOURCES" ${ARGN})
    if(NOT TARGET ${ARG_BUNDLE} OR NOT TARGET qv_vst3host)
        return()
    endif()
    string(TOLOWER "${name}" lower)
    set(target bench_vst3host_${lower})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE qv_vst3host qv_bench_support benchmark::benchmark)
    target_compile_definitions(${target} PRIVATE
        QV_BENCH_BUNDLE="$<TARGET_GENEX_EVAL:${ARG_BUNDLE},$<TARGET_PROPERTY:${ARG_BUNDLE},JUCE_PLUGIN_ARTEFACT_FILE>>")
    add_dependencies(${target} ${ARG_BUNDLE})
endfunction()
