# Our own targets build warning-free; Qt's and SQLCipher's headers come in as system headers.
function(loventar_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
        -Wno-error=deprecated-declarations)
endfunction()
