# Compiles the Windows resource script RC_FILE with mingw-w64's windres (RC)
# and checks the version block in the binary result RES_FILE.
#   cmake -D RC=... -D RC_FILE=... -D RES_FILE=... -D VERSION=1.00 -D MAJOR=1 -D MINOR=0
#         -P check_version_resource.cmake

file(REMOVE "${RES_FILE}")
execute_process(COMMAND "${RC}" --input "${RC_FILE}" --output-format res --output "${RES_FILE}"
    RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT EXISTS "${RES_FILE}")
    message(FATAL_ERROR "the resource compiler rejected ${RC_FILE}: ${errors}")
endif()
file(READ "${RES_FILE}" res HEX)

# Hex of little-endian 32-bit values and of UTF-16LE text, as they sit in a .res file.
function(le32 out value)
    math(EXPR value "${value}" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${value}" 2 -1 digits)
    string(LENGTH "${digits}" length)
    math(EXPR pad "8 - ${length}")
    string(REPEAT "0" ${pad} zeros)
    set(digits "${zeros}${digits}")
    set(bytes "")
    foreach(at 6 4 2 0)
        string(SUBSTRING "${digits}" ${at} 2 byte)
        string(APPEND bytes "${byte}")
    endforeach()
    string(TOLOWER "${bytes}" bytes)
    set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

function(utf16 out text)
    file(WRITE "${RES_FILE}.text" "${text}")
    file(READ "${RES_FILE}.text" hex HEX)
    string(REGEX REPLACE "(..)" "\\100" hex "${hex}")
    set(${out} "${hex}" PARENT_SCOPE)
endfunction()

set(failures "")
macro(expect what hex)
    string(FIND "${res}" "${hex}" at)
    if(at EQUAL -1)
        list(APPEND failures "${what}")
    endif()
endmacro()

# VS_FIXEDFILEINFO: signature, structure version, then file and product
# version as MAJOR.MINOR.0.0 each.
math(EXPR ms "(${MAJOR} << 16) | ${MINOR}")
le32(ms_hex ${ms})
expect("fixed file and product version ${MAJOR},${MINOR},0,0"
    "bd04effe00000100${ms_hex}00000000${ms_hex}00000000")

# String values are stored as "Key\0" then padding then "Value\0".
foreach(pair
        "ProductName=VELDRAN Windows Shell Dozizo"
        "Comments=VELDRAN Windows Shell Dozizo"
        "InternalName=VELDRAN Windows Shell Dozizo"
        "OriginalFilename=VELDRAN Windows Shell Dozizo.exe"
        "FileVersion=${VERSION}"
        "ProductVersion=${VERSION}")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 key)
    list(GET pair 1 value)
    utf16(key_hex "${key}")
    utf16(value_hex "${value}")
    string(FIND "${res}" "${key_hex}0000" at)
    if(at EQUAL -1)
        list(APPEND failures "${key}")
    else()
        string(SUBSTRING "${res}" ${at} 400 tail)
        if(NOT tail MATCHES "^${key_hex}0000(0000)?${value_hex}0000")
            list(APPEND failures "${key} = ${value}")
        endif()
    endif()
endforeach()
foreach(key CompanyName LegalCopyright LegalTrademarks)
    utf16(key_hex "${key}")
    expect("${key}" "${key_hex}")
endforeach()

utf16(block_hex "040904b0")
expect("string table for US English, code page 1200" "${block_hex}")
expect("translation 0x0409, 1200" "0904b004")

file(REMOVE "${RES_FILE}.text")
if(failures)
    message(FATAL_ERROR "wrong or missing in the version resource: ${failures}")
endif()
message("version resource holds ${VERSION} (${MAJOR},${MINOR},0,0) and the names")
