#!/usr/bin/env bash
# Sets up, builds, checks the sources' format and runs the whole test suite headless;
# then builds it once more with AddressSanitizer (LeakSanitizer included) and
# UndefinedBehaviorSanitizer in a folder of its own (build/sanitize) and runs it
# again. LOVENTAR_SANITIZE_TESTS=0 leaves that second pass out. Exits non-zero on any
# failure, on any sanitizer report and on any source that differs from the format.
# Warnings are errors in both builds.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

dir=$(bash "$root/scripts/build.sh" RelWithDebInfo -DBUILD_TESTING=ON -DLOVENTAR_WERROR=ON)
# Every source follows the repository's .clang-format ("--target format" applies it).
cmake --build "$dir" --target format-check
# The server-side tests run against a cluster made for this run and removed after it.
bash "$root/scripts/with-server.sh" ctest --test-dir "$dir" --output-on-failure -j"$jobs"
# The Debian package of this build: its contents and lintian.
bash "$root/scripts/package.sh" --check "$dir" >/dev/null

# The sanitizers: every report ends the test program with an error, so CTest fails it.
# The sanitized programs run two to four times slower (most of it in the crypto
# library's key derivation, whose allocations the sanitizer's allocator serves);
# the tests' own timeouts leave room for that.
if [ "${LOVENTAR_SANITIZE_TESTS:-1}" = 0 ]; then exit 0; fi
sanitize="$root/build/sanitize"
cmake -S "$root" -B "$sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    -DLOVENTAR_SANITIZE=ON -DLOVENTAR_WERROR=ON -DLOVENTAR_BUILD_BENCH=OFF >/dev/null
cmake --build "$sanitize" -j"$jobs" >/dev/null || cmake --build "$sanitize" -j1
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:check_initialization_order=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
bash "$root/scripts/with-server.sh" ctest --test-dir "$sanitize" --output-on-failure -j"$jobs"
