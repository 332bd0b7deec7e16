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
# The builds are the presets of CMakePresets.json. HOTELTEL_SANITIZE=1 builds everything
# with AddressSanitizer and UndefinedBehaviorSanitizer (scripts/test.sh --sanitize);
# HOTELTEL_BUILD_DIR picks another build folder than the preset's.
preset=default
if [[ "${HOTELTEL_SANITIZE:-}" == 1 ]]; then
    preset=asan
fi
cmake_args=(--preset "$preset" "-DHOTELTEL_WERROR=$werror")
build_args=(--preset "$preset")
if [[ -n "${HOTELTEL_BUILD_DIR:-}" ]]; then
    cmake_args+=(-B "$HOTELTEL_BUILD_DIR")
    build_args=("$HOTELTEL_BUILD_DIR")
fi
cmake "${cmake_args[@]}"
cmake --build "${build_args[@]}" -j"$(nproc)"
