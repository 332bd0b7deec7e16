#!/usr/bin/env bash
# Installs the dependencies, then configures and builds into build/ incrementally
# (build/ is kept between runs, ccache is picked up by CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# Always set -Werror explicitly: the CMake cache would otherwise keep ON from an
# earlier CI=true run in the same build/.
werror=OFF
if [[ "${CI:-}" == true ]]; then
    werror=ON
fi
# HOTELTEL_BUILD_DIR picks another build folder; HOTELTEL_SANITIZE=1 builds everything
# with AddressSanitizer and UndefinedBehaviorSanitizer (scripts/test.sh --sanitize).
build_dir=${HOTELTEL_BUILD_DIR:-build}
sanitize=OFF
bench=ON
if [[ "${HOTELTEL_SANITIZE:-}" == 1 ]]; then
    sanitize=ON
    bench=OFF
fi
cmake_args=(-S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DHOTELTEL_WERROR=$werror"
            "-DHOTELTEL_SANITIZE=$sanitize" "-DHOTELTEL_BENCH=$bench")
cmake "${cmake_args[@]}"
cmake --build "$build_dir" -j"$(nproc)"
