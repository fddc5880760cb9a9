# Windows version resource, desktop files and install rules. Included from
# resources/CMakeLists.txt after the VELDRAN_* names are set.

set(VELDRAN_ICO_FILE ${CMAKE_CURRENT_SOURCE_DIR}/images/veldran.ico)
configure_file(veldran.rc.in ${VELDRAN_GENERATED_DIR}/veldran.rc @ONLY)
configure_file(veldran.desktop.in ${VELDRAN_GENERATED_DIR}/${VELDRAN_APP_ID}.desktop @ONLY)
configure_file(veldran.metainfo.xml.in
    ${VELDRAN_GENERATED_DIR}/${VELDRAN_APP_ID}.metainfo.xml @ONLY)

# veldran_package_shell() is called from app/, a sibling directory that does not
# see the variables of this one.
set_property(GLOBAL PROPERTY VELDRAN_GENERATED_DIR ${VELDRAN_GENERATED_DIR})
set_property(GLOBAL PROPERTY VELDRAN_APP_ID ${VELDRAN_APP_ID})
set_property(GLOBAL PROPERTY VELDRAN_INTERNAL_NAME ${VELDRAN_INTERNAL_NAME})

# Programs go to the Runtime component, desktop integration to Desktop; a plain
# `cmake --install` installs both.

# The converter is defined in tool/, which the root adds before this folder.
# On Windows package/ installs it, at the package's root.
if(TARGET veldran.exe AND NOT WIN32)
    install(TARGETS veldran.exe RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
endif()

# Makes <target> the shell's executable: on Windows the version resource, the
# icon, the GUI subsystem and the file name "VELDRAN Windows Shell Dozizo.exe";
# everywhere its install rule; on freedesktop systems the desktop entry, the
# AppStream metainfo and the icons under the application id.
function(veldran_package_shell target)
    get_property(generated GLOBAL PROPERTY VELDRAN_GENERATED_DIR)
    get_property(app_id GLOBAL PROPERTY VELDRAN_APP_ID)
    get_property(internal_name GLOBAL PROPERTY VELDRAN_INTERNAL_NAME)
    set(images ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/images)

    if(WIN32)
        # CMake enables the resource compiler by itself for MSVC and MinGW.
        target_sources(${target} PRIVATE ${generated}/veldran.rc)
        set_target_properties(${target} PROPERTIES
            WIN32_EXECUTABLE ON
            OUTPUT_NAME "${internal_name}")
    endif()

    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

    set(desktop_files "")
    if(UNIX AND NOT APPLE)
        install(FILES ${generated}/${app_id}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT Desktop)
        install(FILES ${generated}/${app_id}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT Desktop)
        set(hicolor ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
        install(FILES ${images}/icon.png
            DESTINATION ${hicolor}/32x32/apps RENAME ${app_id}.png COMPONENT Desktop)
        foreach(size 48 64 128 256)
            install(FILES ${images}/icon-${size}.png
                DESTINATION ${hicolor}/${size}x${size}/apps RENAME ${app_id}.png
                COMPONENT Desktop)
        endforeach()
        install(FILES ${images}/icon.svg
            DESTINATION ${hicolor}/scalable/apps RENAME ${app_id}.svg COMPONENT Desktop)

        set(desktop_files
            ${CMAKE_INSTALL_DATADIR}/applications/${app_id}.desktop
            ${CMAKE_INSTALL_DATADIR}/metainfo/${app_id}.metainfo.xml
            ${hicolor}/scalable/apps/${app_id}.svg)
        foreach(size 32 48 64 128 256)
            list(APPEND desktop_files ${hicolor}/${size}x${size}/apps/${app_id}.png)
        endforeach()
    endif()

    if(VELDRAN_BUILD_TESTS)
        # Installs the build tree into a scratch prefix and looks for every file.
        set(programs "$<TARGET_FILE:${target}>")
        set(installed_programs "${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>")
        if(TARGET veldran.exe)
            list(APPEND programs "$<TARGET_FILE:veldran.exe>")
            list(APPEND installed_programs "${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:veldran.exe>")
        endif()
        add_test(NAME resources.install
            COMMAND ${CMAKE_COMMAND}
                -D "BUILD_DIR=${CMAKE_BINARY_DIR}"
                -D "PREFIX=${CMAKE_CURRENT_BINARY_DIR}/install-test"
                -D "PROGRAMS=${programs}"
                -D "INSTALLED_PROGRAMS=${installed_programs}"
                -D "DESKTOP_FILES=${desktop_files}"
                -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tests/check_install.cmake)
        # A program that is not built yet cannot be installed: the test then checks
        # the desktop files alone and reports itself as skipped.
        set_tests_properties(resources.install PROPERTIES
            LABELS resources SKIP_REGULAR_EXPRESSION "install-check: skipped")
    endif()
endfunction()
