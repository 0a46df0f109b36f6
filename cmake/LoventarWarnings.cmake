# Our own targets build warning-free; Qt's and SQLCipher's headers come in as system
# headers. CI builds with warnings as errors; a packager whose newer compiler warns
# about something new can still build with -DLOVENTAR_WERROR=OFF.
option(LOVENTAR_WERROR "Treat compiler warnings in our own code as errors" ON)

function(loventar_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    if(LOVENTAR_WERROR)
        target_compile_options(${target} PRIVATE -Werror -Wno-error=deprecated-declarations)
    endif()
endfunction()
