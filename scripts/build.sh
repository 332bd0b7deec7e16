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
cmake_args=(-S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DHOTELTEL_WERROR=$werror")
cmake "${cmake_args[@]}"
cmake --build build -j"$(nproc)"
