# The applications' benchmarks (apps/<name>/bench, registered by apps/<name>/CMakeLists.txt in
# the global property QV_APP_BENCH_DIRS).
get_property(QV_APP_BENCH_DIRS GLOBAL PROPERTY QV_APP_BENCH_DIRS)
foreach(dir IN LISTS QV_APP_BENCH_DIRS)
    get_filename_component(app "${dir}" DIRECTORY)
    get_filename_component(app "${app}" NAME)
    add_subdirectory("${dir}" "${CMAKE_CURRENT_BINARY_DIR}/apps/${app}")
endforeach()
