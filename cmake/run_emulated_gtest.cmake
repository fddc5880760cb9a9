# Runs a GoogleTest executable under the emulator (Wine) and passes only if
# it ran to its end with every test passed. Under Wine a process that crashes
# can still exit with 0 (a stack overflow did), so the exit code alone proves
# nothing: the XML report GoogleTest writes once the last test is done does.
#   cmake -DEMULATOR=... -DEXECUTABLE=... -DREPORT=name.xml -P run_emulated_gtest.cmake
file(REMOVE "${REPORT}")
execute_process(COMMAND "${EMULATOR}" "${EXECUTABLE}" "--gtest_output=xml:${REPORT}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${EXECUTABLE} failed: ${result}")
endif()
if(NOT EXISTS "${REPORT}")
    message(FATAL_ERROR "${EXECUTABLE} ended before its last test (no report was written)")
endif()
file(READ "${REPORT}" report)
if(NOT report MATCHES "<testsuites [^>]*failures=\"0\"[^>]*errors=\"0\"")
    message(FATAL_ERROR "${EXECUTABLE}: its report counts failures or errors")
endif()
