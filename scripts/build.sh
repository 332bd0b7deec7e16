#!/usr/bin/env bash
# Installs the dependencies, then configures and builds into build/ incrementally
# (build/ is kept between runs, ccache is picked up by CMakeLists.txt).
# --demo installs and builds only the program (scripts/run.sh): no tests, no benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."

demo=
if [[ "${1:-}" == --demo ]]; then
    demo=--demo
fi
bash scripts/install-deps.sh $demo

# Always set -Werror explicitly: the CMake cache would otherwise keep ON from an
# earlier CI=true run in the same build/.
werror=OFF
if [[ "${CI:-}" == true ]]; then
    werror=ON
fi
# The builds are the presets of CMakePresets.json. HOTELTEL_SANITIZE=1 builds everything
# with AddressSanitizer and UndefinedBehaviorSanitizer (scripts/test.sh --sanitize);
# HOTELTEL_BUILD_DIR picks another build folder than the preset's.
preset=default
if [[ "${HOTELTEL_SANITIZE:-}" == 1 ]]; then
    preset=asan
fi
# The tests are named every time: a cache left by a demo build would keep them off.
tests=ON
if [[ -n "$demo" ]]; then
    tests=OFF
fi
cmake_args=(--preset "$preset" "-DHOTELTEL_WERROR=$werror" "-DHOTELTEL_TESTS=$tests")
build_args=(--preset "$preset")
if [[ -n "${HOTELTEL_BUILD_DIR:-}" ]]; then
    cmake_args+=(-B "$HOTELTEL_BUILD_DIR")
    build_args=("$HOTELTEL_BUILD_DIR")
fi
if [[ -n "$demo" ]]; then
    cmake_args+=(-DHOTELTEL_BENCH=OFF)
    build_args+=(--target hotel-tel)
fi
cmake "${cmake_args[@]}"
cmake --build "${build_args[@]}" -j"$(nproc)"
