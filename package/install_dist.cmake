# cmake -D BUILD_DIR=<build> -D DIST=<folder> -P install_dist.cmake
# Installs the build into DIST, emptied first so that nothing stale remains,
# stripped as in the zip.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${DIST}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${DIST}" --strip
    RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install into ${DIST} failed")
endif()
