#!/usr/bin/env bash
# Builds the release configuration, packs it with cpack -G DEB and checks
# the package's files, control fields and program, and that lintian finds
# no error and no warning in it. Where this user may not write WORK_DIR,
# the build goes under TMPDIR.
# usage: package.sh CMAKE CPACK SOURCE_DIR WORK_DIR VERSION GENERATOR
set -u
cmake=$1 cpack=$2 source=$3 work=$4 version=$5 generator=$6
for tool in dpkg-deb dpkg-shlibdeps file readelf; do
    command -v $tool >/dev/null || { echo "$tool not found: skipped"; exit 77; }
done
command -v lintian >/dev/null || { echo "FAIL: lintian not found"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }
run() { "$@" >"$tmp/log" 2>&1 || { cat "$tmp/log"; echo "FAIL: $*"; exit 1; }; }
if ! mkdir -p "$work" 2>/dev/null || [ ! -w "$work" ]; then
    echo "$work is not writable here: building in $tmp/package"
    work=$tmp/package
fi

run "$cmake" -S "$source" -B "$work" -G "$generator" \
    -DCMAKE_BUILD_TYPE=Release -DSKRUB_TESTS=OFF -DSKRUB_SANITIZE=OFF
run "$cmake" --build "$work" -j "$(nproc)"
rm -f "$work"/skrub_*.deb
(cd "$work" && run "$cpack" -G DEB)
deb=$(ls "$work"/skrub_"$version"_*.deb 2>/dev/null)
[ -f "$deb" ] || { ls "$work"; echo "FAIL: no skrub_${version}_*.deb"; exit 1; }

dpkg-deb -c "$deb" | awk '{print $NF}' >"$tmp/files"
grep -qxF ./usr/bin/skrub "$tmp/files" || bad "package lacks ./usr/bin/skrub"
for f in ./usr/share/man/man1/skrub.1.gz ./usr/share/doc/skrub/changelog.gz \
         ./usr/share/doc/skrub/copyright ./usr/share/bash-completion/completions/skrub; do
    grep -qxF "$f" "$tmp/files" || bad "package lacks $f"
done

dpkg-deb -I "$deb" >"$tmp/info"
[ "$(dpkg-deb -f "$deb" Package)" = skrub ] || bad "Package is not skrub"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || bad "Version is not $version"
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 2 ] || bad "Description has no long text"
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in *libc6*) ;; *) bad "Depends lacks libc6: '$depends'" ;; esac
# Each library the program needs is there through the package that ships it.
for soname in $(readelf -d "$work/skrub" | sed -nE 's/.*NEEDED.*\[(.*)\]/\1/p'); do
    lib=$(ldconfig -p | awk -v s="$soname" '$1 == s {print $NF; exit}')
    owner=$(dpkg -S "$lib" 2>/dev/null || dpkg -S "$(realpath "$lib")" 2>/dev/null)
    owner=${owner%%:*}
    [ -n "$owner" ] || { bad "no package ships $soname"; continue; }
    case ", $depends" in *", $owner "*|*", $owner,"*|*", $owner") ;;
        *) bad "Depends lacks $owner for $soname: '$depends'" ;; esac
done

# The page, changelog and copyright as Debian ships them.
dpkg-deb -x "$deb" "$tmp/root"
doc=$tmp/root/usr/share/doc/skrub
gunzip -c "$tmp/root/usr/share/man/man1/skrub.1.gz" | cmp -s - "$source/doc/skrub.1" ||
    bad "the packaged manual page is not doc/skrub.1"
cmp -s "$tmp/root/usr/share/bash-completion/completions/skrub" "$source/completion/skrub.bash" ||
    bad "the packaged completion is not completion/skrub.bash"
head=$(gunzip -c "$doc/changelog.gz" | head -n 1)
[ "${head%%;*}" = "skrub ($version) unstable" ] ||
    bad "changelog does not open with version $version: '$head'"
grep -qxF 'License: BSD-2-Clause' "$doc/copyright" &&
    grep -qxF 'Copyright: 2026 the skrub authors' "$doc/copyright" ||
    bad "copyright does not carry the licence of LICENSE"

# The packaged program works.
mkdir -p "$tmp/work/tree/sub"
echo a >"$tmp/work/tree/sub/a.txt"
(cd "$tmp/work" && "$tmp/root/usr/bin/skrub" tree >"$tmp/out")
rc=$?
[ $rc = 0 ] && [ ! -e "$tmp/work/tree" ] || { cat "$tmp/out"; bad "packaged skrub: exit $rc"; }

# Debian's own checker, informational and pedantic tags included: none may
# be reported but the .comment section, which the compiler writes and a
# plain cpack build does not strip (dh_strip would).
lintian --display-info --pedantic --fail-on error,warning "$deb" >"$tmp/lintian" 2>"$tmp/lintian.err"
rc=$?
cat "$tmp/lintian"
[ $rc = 0 ] || { cat "$tmp/lintian.err"; bad "lintian: exit $rc"; }
grep -E '^[EWIPX]: ' "$tmp/lintian" | grep -vE '^I: skrub: binary-has-unneeded-section \.comment ' &&
    bad "lintian reports tags"

if [ $fail != 0 ]; then
    cat "$tmp/info"
    exit 1
fi
echo "package ok: $(basename "$deb"), Depends: $depends"
