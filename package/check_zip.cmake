# cmake -D CPACK=<cpack> -D BUILD_DIR=<build> -D ZIP=<zip> -D DIST=<folder> -P check_zip.cmake
#
# Makes the zip with CPack from the install rules and checks that it holds
# what the installed package in DIST holds, file for file and byte for byte,
# under one folder named as the zip.
cmake_minimum_required(VERSION 3.25)
file(REMOVE "${ZIP}")
execute_process(COMMAND "${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -B "${BUILD_DIR}"
    WORKING_DIRECTORY "${BUILD_DIR}" RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT EXISTS "${ZIP}")
    message(FATAL_ERROR "cpack did not make ${ZIP}:\n${output}")
endif()

get_filename_component(top "${ZIP}" NAME_WLE)
set(unpacked "${BUILD_DIR}/zip-check")
file(REMOVE_RECURSE "${unpacked}")
file(ARCHIVE_EXTRACT INPUT "${ZIP}" DESTINATION "${unpacked}")
file(GLOB tops RELATIVE "${unpacked}" "${unpacked}/*")
if(NOT tops STREQUAL top)
    message(FATAL_ERROR "the zip should hold the one folder ${top}, not: ${tops}")
endif()

file(GLOB_RECURSE in_zip LIST_DIRECTORIES false RELATIVE "${unpacked}/${top}" "${unpacked}/${top}/*")
file(GLOB_RECURSE in_dist LIST_DIRECTORIES false RELATIVE "${DIST}" "${DIST}/*")
list(SORT in_zip)
list(SORT in_dist)
if(NOT in_zip STREQUAL in_dist)
    message(FATAL_ERROR "the zip holds\n  ${in_zip}\nwhere the package holds\n  ${in_dist}")
endif()
foreach(file IN LISTS in_zip)
    file(SHA256 "${unpacked}/${top}/${file}" zipped)
    file(SHA256 "${DIST}/${file}" installed)
    if(NOT zipped STREQUAL installed)
        message(FATAL_ERROR "${file} differs between the zip and the package")
    endif()
endforeach()
file(REMOVE_RECURSE "${unpacked}")
file(SIZE "${ZIP}" size)
math(EXPR kib "${size} / 1024")
message(STATUS "${ZIP}: ${kib} KiB, the package's files as installed")
