#!/bin/sh
# unprivileged.sh BUILD_DIR USER: as root, runs the Windows suite of
# BUILD_DIR again as USER through tests/run-unprivileged (a scratch
# directory and a Wine prefix of that user's), all but the package test,
# whose CPack writes into the build tree; 77 (skipped) when not root, where
# the suite already runs unprivileged, or when there is no such user.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$(id -u)" != 0 ]; then
    echo "not root: this pass already runs as $(id -un)"
    exit 77
fi
if ! id -u "$2" >/dev/null 2>&1; then
    echo "no user $2 to run the suite as"
    exit 77
fi
exec "$root/tests/run-unprivileged" "$1" "$2" -- -E '^win32\.(unprivileged|package)$'
