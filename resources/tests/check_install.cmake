# Installs the build tree BUILD_DIR into PREFIX and checks that each of
# PROGRAMS and DESKTOP_FILES (paths relative to PREFIX) is in place.
#   cmake -D BUILD_DIR=... -D PREFIX=... -D PROGRAMS=... -D INSTALLED_PROGRAMS=...
#         -D DESKTOP_FILES=... -P check_install.cmake

file(REMOVE_RECURSE "${PREFIX}")

set(missing_programs "")
foreach(program IN LISTS PROGRAMS)
    if(NOT EXISTS "${program}")
        list(APPEND missing_programs "${program}")
    endif()
endforeach()

# DESTDIR from the caller's environment would move the whole installation.
set(install ${CMAKE_COMMAND} -E env --unset=DESTDIR ${CMAKE_COMMAND} --install "${BUILD_DIR}"
    --prefix "${PREFIX}")
if(missing_programs)
    execute_process(COMMAND ${install} --component Desktop RESULT_VARIABLE result)
    set(expected ${DESKTOP_FILES})
else()
    execute_process(COMMAND ${install} RESULT_VARIABLE result)
    set(expected ${INSTALLED_PROGRAMS} ${DESKTOP_FILES})
endif()
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(absent "")
foreach(file IN LISTS expected)
    if(NOT EXISTS "${PREFIX}/${file}" OR IS_DIRECTORY "${PREFIX}/${file}")
        list(APPEND absent "${file}")
    endif()
endforeach()
if(absent)
    message(FATAL_ERROR "not installed: ${absent}")
endif()

# Programs installed as plain data files would lose their execute permission.
if(CMAKE_HOST_UNIX)
    foreach(program IN LISTS INSTALLED_PROGRAMS)
        if(EXISTS "${PREFIX}/${program}")
            execute_process(COMMAND test -x "${PREFIX}/${program}" RESULT_VARIABLE not_executable)
            if(not_executable)
                message(FATAL_ERROR "${program} is installed without execute permission")
            endif()
        endif()
    endforeach()
endif()

# The desktop entry starts the shell by the name it is installed under.
list(GET INSTALLED_PROGRAMS 0 shell)
foreach(file IN LISTS DESKTOP_FILES)
    if(file MATCHES "\\.desktop$")
        file(STRINGS "${PREFIX}/${file}" exec REGEX "^Exec=")
        get_filename_component(shell_name "${shell}" NAME)
        if(NOT exec STREQUAL "Exec=${shell_name}")
            message(FATAL_ERROR "${file} has '${exec}', the shell is installed as ${shell_name}")
        endif()
    endif()
endforeach()

if(missing_programs)
    message("install-check: skipped the programs, not built yet: ${missing_programs}")
else()
    list(LENGTH expected count)
    message("install-check: all ${count} files in place")
endif()
