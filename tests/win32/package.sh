#!/bin/sh
# package.sh CPACK BUILD_DIR VERSION E2E_TESTS WINE_RUN PREFIX
# Builds the ZIP, checks what it holds, and runs the end-to-end tree test
# with the skrub.exe taken out of it.
set -eu
cpack=$1 build=$2 version=$3 e2e=$4 wine_run=$5 prefix=$6
work=$build/tests/win32/package
rm -rf "$work"
mkdir -p "$work/unpacked"
"$cpack" -G ZIP -B "$work" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
zip=$work/skrub-$version-win64.zip
[ -f "$zip" ] || { echo "no $zip"; ls "$work"; exit 1; }

top=skrub-$version-win64
listing=$(cd "$work" && cmake -E tar tf "$zip" | sort)
for f in "$top/skrub.exe" "$top/README.md" "$top/WINDOWS.md" "$top/LICENSE.txt"; do
    echo "$listing" | grep -qx "$f" || { echo "missing $f in:"; echo "$listing"; exit 1; }
done
echo "$listing" | grep -Eqx "$top/skrub\.(html|txt)" || { echo "no manual page in:"; echo "$listing"; exit 1; }
if echo "$listing" | grep -Eq '\.dll$'; then
    echo "DLLs in the package:"; echo "$listing"; exit 1
fi

(cd "$work/unpacked" && cmake -E tar xf "$zip")
exe=$work/unpacked/$top/skrub.exe
# The version resource names the product and this version, in UTF-16.
for s in skrub "$version" "BSD 2-Clause"; do
    strings -e l "$exe" | grep -qF "$s" || { echo "no \"$s\" in skrub.exe's version resource"; exit 1; }
done
# Wine's drive Z is the host's root.
SKRUB_EXE="Z:$(echo "$exe" | tr / '\\')" \
    "$wine_run" "$prefix" "$e2e" --gtest_filter='Win32Run.TreeWithHidden*:Win32Run.UsageScreen'
