# Checks that the data layer's engines stay its own (cmake -DBUILD_DIR=<build folder>
# -DPUBLIC_PROBE=<target> -DENGINE_PROBES="a;b" -P engine-headers.cmake). Each probe is
# one unit built the way a form is: the one that includes the layer's public headers
# must build (so the others fail for no other reason), and each one that includes a
# header of db/engine/ must fail with the layer's own refusal.
function(build_probe target result output)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
        OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
    set(${result} ${rc} PARENT_SCOPE)
    set(${output} "${out}" PARENT_SCOPE)
endfunction()

build_probe(${PUBLIC_PROBE} rc out)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PUBLIC_PROBE}: a unit using the public headers does not build:\n${out}")
endif()
foreach(probe ${ENGINE_PROBES})
    build_probe(${probe} rc out)
    if(rc EQUAL 0)
        message(FATAL_ERROR "${probe}: built, so a form can reach the data layer's engines")
    endif()
    if(NOT out MATCHES "db/engine/ is private to the data-access layer")
        message(FATAL_ERROR "${probe}: failed, but not for being outside the data layer:\n${out}")
    endif()
    message(STATUS "${probe}: refused")
endforeach()
