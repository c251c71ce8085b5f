# The applications' tests (apps/<name>/tests, registered by apps/<name>/CMakeLists.txt in the
# global property QV_APP_TEST_DIRS), after the shared test support.
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")
get_property(QV_APP_TEST_DIRS GLOBAL PROPERTY QV_APP_TEST_DIRS)
foreach(dir IN LISTS QV_APP_TEST_DIRS)
    get_filename_component(app "${dir}" DIRECTORY)
    get_filename_component(app "${app}" NAME)
    add_subdirectory("${dir}" "${CMAKE_CURRENT_BINARY_DIR}/apps/${app}")
endforeach()
