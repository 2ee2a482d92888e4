# Builds each layer probe on its own: one that names a header must fail for
# want of exactly that header; one that names none must build.
string(REPLACE "," ";" probes "${PROBES}")
foreach(probe IN LISTS probes)
    string(REPLACE "/" ";" fields "${probe}")
    list(GET fields 0 name)
    list(GET fields 2 header)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target layer_probe_${name}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(header STREQUAL "-")
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "${name} should build:\n${output}")
        endif()
        message(STATUS "${name}: builds")
    elseif(result EQUAL 0)
        message(FATAL_ERROR "${name} built: ${header} is within its layer's reach")
    # What GCC, Clang and MSVC say of a header they cannot find.
    elseif(NOT output MATCHES "${header}: No such file or directory|'${header}' file not found|Cannot open include file: '${header}'")
        message(FATAL_ERROR "${name} failed, but not for want of ${header}:\n${output}")
    else()
        message(STATUS "${name}: ${header} is out of reach")
    endif()
endforeach()
