#!/usr/bin/env bash
# Installs every Debian package hotel-tel needs to build, test and run.
# Does no apt work at all when everything is already installed, so build.sh can call it
# on every run.
set -euo pipefail

packages=(
    # pkg-config finds the engines' C libraries for the benchmark.
    build-essential cmake ninja-build ccache pkg-config
    qt6-base-dev libqt6sql6-sqlite libqt6sql6-psql
    # Switchboards on a serial cable; Qt's own dialogs in Chinese.
    qt6-serialport-dev qt6-translations-l10n
    libgtest-dev
    # The tests' throw-away server.
    postgresql
    # libpq for the core's statement watchdog; both C APIs are the benchmark's floor.
    libsqlite3-dev libpq-dev
    # Chinese text in the window, its screenshots and the PDF statement instead of boxes.
    fonts-wqy-microhei
    # The fuzz targets: clang with its libFuzzer and sanitizer runtimes.
    clang libclang-rt-14-dev
    # scripts/check-format.sh.
    clang-format
    # The statement test reads the PDF's text back as a reader would.
    poppler-utils
    # The .deb from CPack: dpkg-shlibdeps (dpkg-dev, with build-essential) runs file.
    file
)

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
