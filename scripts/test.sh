#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite headless. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"
dir=$(bash "$root/scripts/build.sh" RelWithDebInfo -DBUILD_TESTING=ON)
export QT_QPA_PLATFORM=offscreen
# The server-side tests run against a cluster made for this run and removed after it.
bash "$root/scripts/with-server.sh" ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
