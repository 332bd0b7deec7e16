#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, installs it on this machine, checks
# the user, folders and files it set up, follows the README's service recipe on it as the
# service user until a call is charged, then purges it and checks what is left; twice more
# for the two ways purge ends. Needs root; run by .ci/run on a CI machine. Whatever
# happens, the package, its user and its folder are gone when the script ends.
set -euo pipefail
cd "$(dirname "$0")/.."

user=hotel-tel
home=/var/lib/hotel-tel
build_dir=build-package

if ((EUID != 0)); then
    echo "test-package: needs root: it installs and removes the package hotel-tel" >&2
    if [[ "${CI:-}" == true ]]; then exit 1; fi
    echo "test-package: SKIPPED (not root; CI runs it as root)" >&2
    exit 0
fi
# Never on a machine that has the real thing: purging would take the hotel's data.
if dpkg-query -W -f='${db:Status-Abbrev}' hotel-tel 2>/dev/null | grep -qv '^un' ||
    getent passwd "$user" >/dev/null || [[ -e "$home" ]]; then
    echo "test-package: hotel-tel, its user or $home is already on this machine; not touching it" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
wanted=(lintian sqlite3)
missing=()
for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null | grep -q '^ii' || missing+=("$pkg")
done
if ((${#missing[@]})); then
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cleanup() {
    # The services this script started as the package's user, by their ids.
    for pid in $(pgrep -u "$user" -x hotel-tel 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
    if [[ ${fake_systemd:-no} == yes ]]; then rmdir /run/systemd/system 2>/dev/null || true; fi
    if dpkg-query -W -f='${db:Status-Abbrev}' hotel-tel 2>/dev/null | grep -qv '^un'; then
        HOTELTEL_PURGE_DATA=yes apt-get purge -y -qq hotel-tel >/dev/null 2>&1 || true
    fi
    rm -rf "$home"
    if getent passwd "$user" >/dev/null; then deluser --system --quiet "$user" >/dev/null 2>&1 || true; fi
    if getent group "$user" >/dev/null; then delgroup --system --quiet "$user" >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT

failures=0
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then
        echo "ok   $what"
    else
        echo "FAIL $what" >&2
        failures=$((failures + 1))
    fi
}
owned_by() { [[ "$(stat -c %U:%G "$2")" == "$1:$1" ]]; }
as_user() { (cd "$home" && runuser -u "$user" -- "$@"); }
installed() { dpkg-query -W -f='${db:Status-Abbrev}' hotel-tel 2>/dev/null | grep -q '^ii'; }

cmake --preset package >/dev/null
cmake --build --preset package
deb=$(ls "$build_dir"/hotel-tel_*.deb)

echo "== lintian --pedantic $deb"
lintian_out=$(lintian --pedantic --no-tag-display-limit "$deb" 2>&1) || true
echo "${lintian_out:-(nothing to report)}"
check "lintian reports no error and no warning" bash -c '! grep -qE "^[EW]: " <<<"$1"' _ "$lintian_out"
check "the program is built with fortify and -z now" \
    bash -c '! grep -qE "hardening-no-(bindnow|fortify-functions|relro)" <<<"$1"' _ "$lintian_out"

echo "== install"
apt-get install -y -qq "./$deb" >/dev/null
check "the package is installed" installed
check "system user $user with home $home" \
    bash -c '[[ "$(getent passwd hotel-tel | cut -d: -f6)" == /var/lib/hotel-tel ]] &&
             (( $(id -u hotel-tel) < 1000 ))'
check "$home belongs to $user, mode 750" \
    bash -c 'owned_by() { [[ "$(stat -c %U:%G "$2")" == "$1:$1" ]]; }; owned_by hotel-tel "$1" &&
             [[ "$(stat -c %a "$1")" == 750 ]]' _ "$home"
check "$home/tavro.ini is the sample, owned by $user" \
    bash -c 'cmp -s /etc/hotel-tel/tavro.ini "$1/tavro.ini" &&
             [[ "$(stat -c %U "$1/tavro.ini")" == hotel-tel ]]' _ "$home"
conffiles=$(dpkg-query -W -f='${Conffiles}' hotel-tel)
for f in tavro.ini switchboard.ini tariff.ini; do
    check "/etc/hotel-tel/$f is a conffile" grep -q "/etc/hotel-tel/$f " <<<"$conffiles"
done
for f in /usr/bin/hotel-tel /usr/share/man/man1/hotel-tel.1.gz /usr/share/applications/hotel-tel.desktop \
    /usr/share/icons/hicolor/scalable/apps/hotel-tel.svg /usr/share/hotel-tel/circle.gif \
    /usr/share/doc/hotel-tel/README.md /usr/share/doc/hotel-tel/copyright /usr/share/doc/hotel-tel/changelog.Debian.gz \
    /usr/share/doc/hotel-tel/docs/capture.md /usr/share/doc/hotel-tel/docs/switchboard-profiles.md \
    /usr/lib/systemd/system/hotel-tel.service /usr/lib/systemd/system/hotel-tel-capture.service; do
    check "$f" test -s "$f"
done
check "the manual page lists every command" \
    bash -c 'page=$(zcat /usr/share/man/man1/hotel-tel.1.gz); for c in init-db service simulate demo capture convert tariff clerk status; do
             grep -q "^\.B hotel-tel $c" <<<"$page" || exit 1; done'
# The version the package was built as: the changelog's newest entry (configuring checks it),
# the program's own less the Debian revision.
version=$(sed -n '1s/^hotel-tel (\([^)]*\)).*/\1/p' dist/debian/changelog)
check "the package's version $version has a Debian revision" \
    bash -c '[[ "$(dpkg-query -W -f="\${Version}" hotel-tel)" == "$1" && "$1" == *-* ]]' _ "$version"
check "hotel-tel --version as $user says ${version%-*}" test "$(as_user hotel-tel --version)" = "hotel-tel ${version%-*}"
check "the package suggests sqlite3 and postgresql-client" \
    bash -c '[[ "$(dpkg-query -W -f="\${Suggests}" hotel-tel)" == "sqlite3, postgresql-client" ]]'
for unit in hotel-tel.service hotel-tel-capture.service; do
    exposure=$(systemd-analyze security --offline=yes "/usr/lib/systemd/system/$unit" 2>&1 |
        sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p')
    echo "systemd-analyze security $unit: ${exposure:-no rating}"
    check "$unit rates 4.0 or below in systemd-analyze security" \
        bash -c '[[ -n "$1" ]] && awk -v e="$1" "BEGIN { exit !(e <= 4.0) }"' _ "$exposure"
done
check "hotel-tel.service is Type=notify with a watchdog" \
    bash -c 'grep -qx "Type=notify" "$1" && grep -qE "^WatchdogSec=[1-9]" "$1"' _ /usr/lib/systemd/system/hotel-tel.service

echo "== the README's service recipe, as $user in $home"
as_user hotel-tel init-db
check "init-db made hotel.db, owned by $user" owned_by "$user" "$home/hotel.db"
# What the front-office system and the hotel's IT provide: the expense item, a room with
# its extension and its guest.
as_user sqlite3 "$home/hotel.db" \
    "INSERT INTO sys_parameter (name, value) VALUES ('qtxf_telcode', 'TEL');
     INSERT INTO pay_currency_class (code, name, register_class, expense_class, prc) VALUES ('TEL', '电话费', '1', '电话', 0);
     INSERT INTO fcount (acno, room, checkout) VALUES ('A1001', '101', '0');
     INSERT INTO frt_roomtel (roomno, telno, acnotime) VALUES ('101', '8101', '2026-12-01 12:00:00');"
as_user sh -c 'printf "S 8101 张伟 T03 2026-12-14 10:15:00 00:03:20 市话 88886666 0.30 1.20 - E\n" >> hoteltxt.txt'
# The unit's command line, as the unit runs it; --once so that it ends after the read.
exec_start=$(sed -n 's/^ExecStart=//p' /usr/lib/systemd/system/hotel-tel.service)
check "the unit runs hotel-tel service --post" test "$exec_start" = "/usr/bin/hotel-tel service --post"
status=0
as_user $exec_start --once || status=$?
check "service --once --post exits 0" test "$status" = 0
charged=$(as_user sqlite3 "$home/hotel.db" "SELECT acno || ' ' || expenditure FROM mecount")
check "the call is charged to the guest's account once (got: $charged)" test "$charged" = "A1001 1.2"

echo "== an upgrade restarts the running service with the new program"
# The same package as a later Debian revision, installed over the running service. No
# systemd runs here, and dpkg gives its scripts a PATH of its own: the installed
# maintainer scripts are then run as dpkg runs them, with a stand-in for
# deb-systemd-invoke that records its calls and restarts the service as systemd would.
stubs=$(mktemp -d)
cat >"$stubs/deb-systemd-invoke" <<'STUB'
#!/bin/sh
echo "$*" >>"$HOTELTEL_TEST_INVOKED"
if [ "$1" = try-restart ]; then
    for pid in $(pgrep -u hotel-tel -x hotel-tel); do kill "$pid"; done
    for _ in $(seq 60); do pgrep -u hotel-tel -x hotel-tel >/dev/null || break; sleep 0.5; done
    (cd /var/lib/hotel-tel && setsid runuser -u hotel-tel -- /usr/bin/hotel-tel service --post >/dev/null 2>&1 &)
fi
STUB
printf '#!/bin/sh\nexit 0\n' >"$stubs/systemctl"
chmod +x "$stubs/deb-systemd-invoke" "$stubs/systemctl"
old_version=$(dpkg-query -W -f='${Version}' hotel-tel)
new_version="${old_version%-*}-$((${old_version##*-} + 1))"
dpkg-deb -R "$deb" "$stubs/pkg"
sed -i "s/^Version: .*/Version: $new_version/" "$stubs/pkg/DEBIAN/control"
dpkg-deb -b --root-owner-group "$stubs/pkg" "$stubs/hotel-tel_upgrade.deb" >/dev/null
(cd "$home" && setsid runuser -u "$user" -- /usr/bin/hotel-tel service --post >/dev/null 2>&1 &)
sleep 3
old_pid=$(pgrep -u "$user" -x hotel-tel | head -1 || true)
check "the service runs before the upgrade" test -n "$old_pid"
apt-get install -y -qq "$stubs/hotel-tel_upgrade.deb" >/dev/null 2>&1
check "the package is upgraded to $new_version" test "$(dpkg-query -W -f='${Version}' hotel-tel)" = "$new_version"
check "the running service's program was replaced" bash -c '[[ "$(readlink "/proc/$1/exe")" == *"(deleted)" ]]' _ "$old_pid"
if [[ ! -d /run/systemd/system ]]; then
    mkdir -p /run/systemd/system
    fake_systemd=yes
fi
export HOTELTEL_TEST_INVOKED="$stubs/invoked"
: >"$HOTELTEL_TEST_INVOKED"
PATH="$stubs:$PATH" sh /var/lib/dpkg/info/hotel-tel.prerm upgrade "$new_version"
PATH="$stubs:$PATH" sh /var/lib/dpkg/info/hotel-tel.postinst configure "$old_version"
new_pid=
for _ in $(seq 60); do
    new_pid=$(pgrep -u "$user" -x hotel-tel | head -1 || true)
    [[ -z $new_pid ]] || break
    sleep 0.5
done
check "on upgrade, prerm stops nothing and postinst try-restarts both units" \
    bash -c '[[ "$(cat "$1")" == "try-restart hotel-tel.service hotel-tel-capture.service" ]]' _ "$HOTELTEL_TEST_INVOKED"
check "after the upgrade the service runs the new /usr/bin/hotel-tel" \
    bash -c '[[ -n "$1" && "$1" != "$2" && "$(readlink "/proc/$1/exe")" == /usr/bin/hotel-tel ]]' _ "$new_pid" "$old_pid"
: >"$HOTELTEL_TEST_INVOKED"
PATH="$stubs:$PATH" sh /var/lib/dpkg/info/hotel-tel.prerm remove
check "on removal, prerm stops both units" \
    bash -c '[[ "$(cat "$1")" == "stop hotel-tel.service hotel-tel-capture.service" ]]' _ "$HOTELTEL_TEST_INVOKED"
for pid in $(pgrep -u "$user" -x hotel-tel); do kill "$pid"; done
if [[ ${fake_systemd:-no} == yes ]]; then
    rmdir /run/systemd/system
    fake_systemd=no
fi
unset HOTELTEL_TEST_INVOKED
rm -rf "$stubs"
sleep 2

echo "== a database the service user cannot write"
cp -p "$home/hotel.db" "$home/root.db"
chown root:root "$home/root.db"
# Readable, as a copy made with a umask of 022 is: what the service cannot do is write it.
chmod 644 "$home/root.db"
for mode in --once --post; do
    status=0
    err=$(as_user timeout 60 hotel-tel service $mode --db sqlite:root.db 2>&1 >/dev/null) || status=$?
    echo "$err"
    check "service $mode stops with status 1 and says why" \
        bash -c '[[ $1 == 1 && $2 == *"root.db (owner root) cannot be written by the user hotel-tel"* ]]' _ "$status" "$err"
done
rm "$home/root.db"

as_user sh -c 'echo "; set by the hotel" >> tavro.ini'

echo "== purge keeps the hotel's data"
purge_out=$(apt-get purge -y -qq hotel-tel 2>&1)
check "purge says what it kept and the commands that remove it" \
    grep -q "kept $home .*rm -rf $home && deluser --system $user" <<<"${purge_out//$'\n'/ }"
check "the package is gone" bash -c '! dpkg-query -W hotel-tel >/dev/null 2>&1'
check "/etc/hotel-tel and /usr/bin/hotel-tel are gone" bash -c '[[ ! -e /etc/hotel-tel && ! -e /usr/bin/hotel-tel ]]'
check "$home with hotel.db and its user $user stay" bash -c '[[ -f "$1/hotel.db" ]] && getent passwd hotel-tel >/dev/null' _ "$home"

echo "== installed again over the kept data, then purged with HOTELTEL_PURGE_DATA=yes"
apt-get install -y -qq "./$deb" >/dev/null
check "the kept settings and database are not replaced" \
    bash -c 'grep -q "set by the hotel" "$1/tavro.ini" && [[ -f "$1/hotel.db" ]]' _ "$home"
HOTELTEL_PURGE_DATA=yes apt-get purge -y -qq hotel-tel >/dev/null
check "$home and the user $user are gone" bash -c '[[ ! -e "$1" ]] && ! getent passwd hotel-tel >/dev/null && ! getent group hotel-tel >/dev/null' _ "$home"

echo "== installed and purged untouched"
apt-get install -y -qq "./$deb" >/dev/null
apt-get purge -y -qq hotel-tel >/dev/null
check "nothing is left: no $home, no user $user" bash -c '[[ ! -e "$1" ]] && ! getent passwd hotel-tel >/dev/null' _ "$home"

if ((failures)); then
    echo "test-package: $failures check(s) failed" >&2
    exit 1
fi
echo "test-package: all checks passed"
