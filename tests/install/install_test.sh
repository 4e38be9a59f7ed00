#!/usr/bin/env bash
# install_test.sh BUILD_DIR VERSION LIBDIR [TOOL...]: installs the build into a
# scratch prefix, checks what lands there, and builds and runs a C consumer
# against it twice: through pkg-config and through find_package.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1 version=$2 libdir_rel=$3
shift 3
tools=("$@")
work=$(mktemp -d /tmp/yrsocket-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
source "$here/common.sh"

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log"; fail "cmake --install"; }
libdir=$prefix/$libdir_rel
real=$libdir/libyrsocket.so.$version

# The library under its full version, with the SONAME and link-time links.
[[ -f $real && ! -L $real ]] || fail "no $real"
[[ $(readlink "$libdir/libyrsocket.so.3") == libyrsocket.so.$version ]] ||
    fail "libyrsocket.so.3 is not a link to libyrsocket.so.$version"
[[ $(readlink "$libdir/libyrsocket.so") == libyrsocket.so.3 ]] ||
    fail "libyrsocket.so is not a link to libyrsocket.so.3"
soname=$(readelf -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $soname == libyrsocket.so.3 ]] || fail "SONAME is '$soname'"
[[ ! -x $real ]] || fail "$real has an execute bit"
cmp "$here/../../include/yrsocket.h" "$prefix/include/yrsocket.h" || fail "installed header differs"
for f in yrsocketConfig.cmake yrsocketConfigVersion.cmake yrsocketTargets.cmake; do
    [[ -f $libdir/cmake/yrsocket/$f ]] || fail "no $libdir/cmake/yrsocket/$f"
done
# Internals and tests stay in the build tree.
strays=$(find "$prefix" \( -name '*.a' -o -name 'yr_tests' -o -name '*probe*' \
    -o -name 'libyrsim*' -o -name 'yrdemo' \) -print)
[[ -z $strays ]] || fail "installed: $strays"
# Nothing installed may point back into the build or source tree: no text file
# (debug information in the binaries may), and no binary's run path.
for tree in "$(realpath "$build")" "$(realpath "$here/../..")"; do
    if grep -rlIF "$tree" "$prefix" >"$work/refs"; then
        fail "these name $tree: $(cat "$work/refs")"
    fi
done
while read -r elf; do
    ! readelf -d "$elf" | grep -E 'R(UN)?PATH' || fail "$elf has a run path"
done < <(find "$prefix" -type f \( -perm -u+x -o -name '*.so*' \))
echo "ok: layout under $prefix"

for tool in "${tools[@]}"; do
    bin=$prefix/bin/$tool
    [[ -x $bin ]] || fail "no $bin"
    [[ -f $prefix/share/man/man1/$tool.1.gz ]] || fail "no manual page for $tool"
    missing=$(LD_LIBRARY_PATH=$libdir ldd "$bin" | grep 'not found' || true)
    [[ -z $missing ]] || fail "$tool lacks: $missing"
    echo "ok: $bin"
done

# pkg-config
export PKG_CONFIG_PATH=$libdir/pkgconfig
[[ $(pkg-config --modversion yrsocket) == "$version" ]] || fail "pkg-config version"
flags=$(echo $(pkg-config --cflags --libs yrsocket))  # one space between flags
[[ $flags == "-I$prefix/include -L$libdir -lyrsocket" ]] || fail "pkg-config gives '$flags'"
cc -std=c11 -Wall -Wextra -Werror "$here/consumer.c" $flags -o "$work/consumer-pc"
LD_LIBRARY_PATH=$libdir check_consumer "$work/consumer-pc" "$version" "$real"

# find_package, with the version file: the same major is accepted; another
# major, older or newer, is refused (its SONAME differs).
major=${version%%.*}
cmake -S "$here/cmake_consumer" -B "$work/cm" -DCMAKE_PREFIX_PATH="$prefix" \
    -DYR_WANT_VERSION="$major.0" >"$work/cm.log" 2>&1 || { cat "$work/cm.log"; fail "find_package"; }
cmake --build "$work/cm" >"$work/cm-build.log" 2>&1 || { cat "$work/cm-build.log"; fail "CMake consumer build"; }
check_consumer "$work/cm/consumer" "$version" "$real"
for other in $((major - 1)) $((major + 1)); do
    if cmake -S "$here/cmake_consumer" -B "$work/cm-$other" -DCMAKE_PREFIX_PATH="$prefix" \
        -DYR_WANT_VERSION="$other.0" >"$work/cm-$other.log" 2>&1; then
        fail "find_package(yrsocket $other.0) accepted version $version"
    fi
    grep -q "yrsocketConfig.cmake, version: $version" "$work/cm-$other.log" ||
        { cat "$work/cm-$other.log"; fail "find_package(yrsocket $other.0) failed for another reason"; }
    echo "ok: find_package(yrsocket $other.0) refused"
done
