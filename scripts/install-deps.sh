#!/usr/bin/env bash
# Installs the Debian packages hotel-tel needs: with --demo only what building and
# running the program takes (scripts/run.sh), else also what the tests, the benchmark,
# the fuzz targets and the package's checks take (scripts/build.sh, scripts/test.sh).
# Does no apt work at all when everything is already installed, so the scripts can call it
# on every run.
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache
    qt6-base-dev libqt6sql6-sqlite libqt6sql6-psql
    # Switchboards on a serial cable; Qt's own dialogs in Chinese.
    qt6-serialport-dev qt6-translations-l10n
    # libpq for the core's statement watchdog; libsqlite3 for the core's statements of many
    # values, which bind through SQLite's own API.
    libpq-dev libsqlite3-dev
    # Chinese text in the window, its screenshots and the PDF statement instead of boxes.
    fonts-wqy-microhei
)
if [[ "${1:-}" != --demo ]]; then
    packages+=(
        libgtest-dev
        # The tests' throw-away server.
        postgresql
        # Both engines' C APIs are the benchmark's floor; pkg-config finds them.
        pkg-config
        # The fuzz targets: clang with its libFuzzer and sanitizer runtimes.
        clang libclang-rt-14-dev
        # scripts/check-format.sh; scripts/check-tidy.sh (run-clang-tidy comes with it).
        clang-format clang-tidy
        # The statement test reads the PDF's text back as a reader would.
        poppler-utils
        # The window demo shows its window only on a display people could see: an X server.
        xvfb
        # The .deb from CPack: dpkg-shlibdeps (dpkg-dev, with build-essential) runs file.
        file
        # scripts/test-package.sh: the units' confinement rating, the service's processes.
        systemd procps
    )
fi

missing=()
for pkg in "${packages[@]}"; do
    # "ii" = wanted and fully installed; anything else (absent, half-configured) needs apt.
    status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null || true)
    if [[ "$status" != ii* ]]; then
        missing+=("$pkg")
    fi
done

if ((${#missing[@]} == 0)); then
    echo "install-deps: all ${#packages[@]} packages already installed"
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=()
if ((EUID != 0)); then
    if ! command -v sudo >/dev/null; then
        echo "install-deps: not root and sudo is missing; install as root: apt-get install ${missing[*]}" >&2
        exit 1
    fi
    sudo=(sudo)
fi
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
