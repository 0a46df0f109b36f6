# Checks the hardening of the built executables (cmake -DBINARIES="a;b" -P hardening.cmake):
# position-independent, full RELRO (the relocations read-only, symbols bound at start),
# a stack protector and fortified C library calls. Each is read from the binary.
find_program(READELF readelf REQUIRED)
foreach(binary ${BINARIES})
    execute_process(COMMAND ${READELF} -h -l -d --dyn-syms -W ${binary}
        OUTPUT_VARIABLE elf RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${binary}: readelf failed")
    endif()
    set(missing "")
    if(NOT elf MATCHES "Type:[ \t]+DYN")
        list(APPEND missing "PIE (not a position-independent executable)")
    endif()
    if(NOT elf MATCHES "GNU_RELRO")
        list(APPEND missing "RELRO")
    endif()
    if(NOT elf MATCHES "\\(BIND_NOW\\)" AND NOT elf MATCHES "FLAGS[^\n]*NOW")
        list(APPEND missing "full RELRO (BIND_NOW)")
    endif()
    if(NOT elf MATCHES "__stack_chk_fail@")
        list(APPEND missing "stack protector (__stack_chk_fail)")
    endif()
    # Fortified calls show as __*_chk imports where a buffer's size is known but not
    # provably enough; where every size is, the calls went through glibc's fortified
    # wrappers all the same, which the debug information's line table names.
    if(NOT elf MATCHES "__[a-z0-9_]+_chk@")
        execute_process(COMMAND ${READELF} --debug-dump=line ${binary}
            OUTPUT_VARIABLE lines ERROR_QUIET)
        if(NOT lines MATCHES "_fortified\\.h")
            list(APPEND missing "_FORTIFY_SOURCE (neither __*_chk calls nor glibc's fortified wrappers)")
        endif()
    endif()
    if(missing)
        list(JOIN missing ", " text)
        message(FATAL_ERROR "${binary} lacks: ${text}")
    endif()
    message(STATUS "${binary}: PIE, full RELRO, stack protector, fortified calls")
endforeach()
