# Shared by the install tests: checks on what the consumer prints and loads.
fail() { echo "FAIL: $*" >&2; exit 1; }

# check_consumer BINARY VERSION LIBRARY: the consumer runs, prints a started,
# closed library of VERSION (plus the build number), and loaded LIBRARY.
check_consumer() {
    local bin=$1 version=$2 lib=$3 out loaded
    out=$(YRSOCKET_ROOT=$work/root "$bin") || fail "$bin exited $? printing: $out"
    local want="^init=0 version=${version//./\\.}\\.[0-9]+ get=1 close=0\$"
    [[ $out =~ $want ]] || fail "$bin printed '$out', not a match of '$want'"
    loaded=$(ldd "$bin" | awk '$1 == "libyrsocket.so.3" { print $3 }')
    [[ -n $loaded ]] || fail "$bin does not load libyrsocket.so.3: $(ldd "$bin")"
    [[ $(realpath "$loaded") == $(realpath "$lib") ]] ||
        fail "$bin loads $loaded, not $lib"
    echo "ok: $bin: $out (library $loaded)"
}
