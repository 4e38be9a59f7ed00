#!/usr/bin/env bash
# deb_test.sh BUILD_DIR: makes the Debian packages with cpack, checks their
# contents and fields, runs lintian, installs them with apt-get, builds and
# runs a C consumer against the installed files, and removes them again.
# Needs root and apt-get (as CI has); skips itself otherwise.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1")
if [[ $(id -u) -ne 0 ]] || ! command -v apt-get >/dev/null; then
    echo "SKIP: the Debian package test installs packages: it needs root and apt-get"
    exit 0
fi
work=$(mktemp -d /tmp/yrsocket-deb.XXXXXX)
source "$here/common.sh"
names=(libyrsocket3 libyrsocket-dev yrsocket-tools)
installed=0
cleanup() {
    ((installed)) && apt-get remove -y -qq "${names[@]}" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
export DEBIAN_FRONTEND=noninteractive

(cd "$build" && rm -f ./*.deb && cpack -G DEB) >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack -G DEB"; }
debs=()
for n in "${names[@]}"; do
    f=$(compgen -G "$build/${n}_*_$(dpkg --print-architecture).deb") || fail "no package $n"
    debs+=("$f")
done
lib=${debs[0]} dev=${debs[1]} tools=${debs[2]}
version=$(dpkg-deb -f "$lib" Version)
upstream=${version%-*}
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=/usr/lib/$triplet

# has DEB PATH...: each path is in the package.
has() {
    local deb=$1; shift
    dpkg -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$work/list"
    for p in "$@"; do grep -qxF "$p" "$work/list" || fail "$(basename "$deb") lacks $p"; done
}
lacks() {
    local deb=$1; shift
    dpkg -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$work/list"
    for p in "$@"; do ! grep -qxF "$p" "$work/list" || fail "$(basename "$deb") holds $p"; done
}
has "$lib" "$libdir/libyrsocket.so.$upstream" "$libdir/libyrsocket.so.3" \
    /usr/share/doc/libyrsocket3/copyright /usr/share/doc/libyrsocket3/changelog.Debian.gz
lacks "$lib" "$libdir/libyrsocket.so" /usr/include/yrsocket.h
has "$dev" /usr/include/yrsocket.h "$libdir/libyrsocket.so" "$libdir/pkgconfig/yrsocket.pc" \
    "$libdir/cmake/yrsocket/yrsocketConfig.cmake" "$libdir/cmake/yrsocket/yrsocketConfigVersion.cmake" \
    /usr/share/doc/libyrsocket-dev/copyright
lacks "$dev" "$libdir/libyrsocket.so.$upstream"
tool_paths=()
for t in yrctl yrsim yrconsole; do
    [[ -z $(find "$build/tools" -name "$t" -type f -perm -u+x -print -quit 2>/dev/null) ]] ||
        tool_paths+=("/usr/bin/$t" "/usr/share/man/man1/$t.1.gz")
done
((${#tool_paths[@]})) || fail "the build has neither yrctl nor yrsim"
has "$tools" "${tool_paths[@]}" /usr/share/doc/yrsocket-tools/copyright
[[ $(dpkg-deb -f "$dev" Depends) == *"libyrsocket3 (= $version)"* ]] ||
    fail "libyrsocket-dev does not depend on libyrsocket3 (= $version): $(dpkg-deb -f "$dev" Depends)"
# Depends names the package holding each of LIBRARIES: depends_on DEB LIBRARY...
depends_on() {
    local deb=$1 so owner depends
    shift
    depends=$(dpkg-deb -f "$deb" Depends)
    for so in "$@"; do
        owner=$(dpkg -S "*/$so" 2>/dev/null | head -1 | cut -d: -f1) || true
        [[ -n $owner ]] || fail "no installed package holds $so"
        [[ $depends == *"$owner "* || $depends == *"$owner," || $depends == *"$owner" ]] ||
            fail "$(basename "$deb") does not depend on $owner (for $so): $depends"
    done
}
# The packages that hold the codec and sound libraries the library loads.
depends_on "$lib" libgsm.so.1 libspeex.so.1 libbcg729.so.0 libmp3lame.so.0 libasound.so.2
# The console's own libraries: the index (SQLite, PostgreSQL), the password hash, HTTP and TLS.
if [[ " ${tool_paths[*]} " == *" /usr/bin/yrconsole "* ]]; then
    depends_on "$tools" libsqlite3.so.0 libpq.so.5 libsodium.so.23 libcpp-httplib.so.0.11
    # OpenSSL comes through cpp-httplib unless the console calls it itself.
    console=$(find "$build/tools" -name yrconsole -type f -perm -u+x -print -quit)
    if readelf -d "$console" | grep -q 'NEEDED.*\[libssl\.so\.3\]'; then
        depends_on "$tools" libssl.so.3
    fi
fi
[[ $(dpkg-deb --ctrl-tarfile "$lib" | tar -xO ./triggers) == "activate-noawait ldconfig" ]] ||
    fail "libyrsocket3 has no ldconfig trigger"
# The trigger replaces maintainer scripts that call ldconfig.
! dpkg-deb --ctrl-tarfile "$lib" | tar -t | grep -E 'post(inst|rm)' || fail "libyrsocket3 has maintainer scripts"
echo "ok: packages $version: $(basename -a "${debs[@]}" | tr '\n' ' ')"

# lintian: no error. A first Debian changelog entry is expected to close the
# archive's bug asking for the package, which packages built here do not have.
if command -v lintian >/dev/null; then
    lintian --suppress-tags initial-upload-closes-no-bugs "${debs[@]}" >"$work/lintian" 2>&1 || true
    cat "$work/lintian"
    ! grep -q '^E:' "$work/lintian" || fail "lintian reports errors"
    echo "ok: lintian reports no error"
else
    fail "lintian is not installed (scripts/setup.sh installs it)"
fi

# Packages left by an interrupted run would make apt-get keep their files.
apt-get remove -y -qq "${names[@]}" >/dev/null 2>&1 || true
apt-get install -y -qq "${debs[@]}" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install"; }
installed=1
for n in "${names[@]}"; do
    [[ $(dpkg-query -W -f='${Version}' "$n") == "$version" ]] || fail "$n $version is not installed"
done
[[ $(command -v yrsim) == /usr/bin/yrsim ]] || fail "yrsim is not on the path"
for t in /usr/bin/yrsim /usr/bin/yrconsole; do
    [[ -e $t ]] || continue
    missing=$(ldd "$t" | grep 'not found' || true)
    [[ -z $missing ]] || fail "the installed $t lacks: $missing"
done
if [[ -x /usr/bin/yrconsole ]]; then
    /usr/bin/yrconsole --help >"$work/help" 2>&1 || fail "yrconsole --help: $(cat "$work/help")"
    grep -q -- '--data' "$work/help" || fail "yrconsole --help names no --data"
fi

# The consumer, built only from what the packages installed.
[[ $(pkg-config --modversion yrsocket) == "$upstream" ]] || fail "pkg-config finds no yrsocket $upstream"
cc -std=c11 -Wall -Wextra -Werror "$here/consumer.c" $(pkg-config --cflags --libs yrsocket) \
    -o "$work/consumer" || fail "the consumer does not build against the packages"
check_consumer "$work/consumer" "$upstream" "$libdir/libyrsocket.so.$upstream"
cmake -S "$here/cmake_consumer" -B "$work/cm" -DYR_WANT_VERSION="${upstream%%.*}.0" >"$work/cm.log" 2>&1 ||
    { cat "$work/cm.log"; fail "find_package(yrsocket) against the packages"; }
cmake --build "$work/cm" >"$work/cm-build.log" 2>&1 || { cat "$work/cm-build.log"; fail "CMake consumer build"; }
check_consumer "$work/cm/consumer" "$upstream" "$libdir/libyrsocket.so.$upstream"

apt-get remove -y -qq "${names[@]}" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get remove"; }
installed=0
for n in "${names[@]}"; do
    ! dpkg-query -W -f='${Status}' "$n" 2>/dev/null | grep -q "ok installed" || fail "$n is still installed"
done
for p in /usr/include/yrsocket.h "$libdir/libyrsocket.so.3" "$libdir/pkgconfig/yrsocket.pc" /usr/bin/yrsim \
    /usr/bin/yrconsole; do
    [[ ! -e $p ]] || fail "$p is left after removal"
done
echo "ok: installed, used and removed"
