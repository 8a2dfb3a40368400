#!/usr/bin/env bash
# Builds a libFuzzer target with clang and runs it on a copy of its seeds.
#   run_fuzzers.sh TARGET|all BUILD_DIR [RUNS [LIBFUZZER_OPTION...]]
# RUNS defaults to 100000; 0 runs until stopped or until an option such as
# -max_total_time=600 ends it. Crashing inputs go to BUILD_DIR/artifacts/.
# Where this user may not write BUILD_DIR, a new directory under TMPDIR,
# named on the output, takes its place.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cxx=${CLANGXX:-clang++}

if [ $# -lt 2 ]; then
  echo "usage: $0 name_matches|parse_path|dosattrib|all build-dir [runs [option...]]" >&2
  exit 2
fi
target=$1
if mkdir -p "$2" 2>/dev/null && [ -w "$2" ]; then
  out=$(cd "$2" && pwd)
else
  out=$(mktemp -d "${TMPDIR:-/tmp}/skrub-fuzz-XXXXXX")
  echo "$2 is not writable here: building and fuzzing in $out"
fi
runs=${3:-100000}
shift $(($# < 3 ? $# : 3))

# The product sources each target links, and its longest input.
sources() {
  case $1 in
    name_matches) echo "src/removal/name_match.cpp src/common/path.cpp src/common/utf8.cpp" ;;
    parse_path) echo "src/platform/linux/paths.cpp src/platform/linux/dirents.cpp src/platform/linux/errors.cpp src/platform/linux/calls/reads.cpp src/platform/linux/calls/refusals.cpp" ;;
    dosattrib) echo "src/platform/linux/dosattrib.cpp" ;;
    *) return 1 ;;
  esac
}
max_len() {
  case $1 in
    name_matches) echo 640 ;;
    *) echo 320 ;;
  esac
}

run_one() {
  local t=$1 list srcs
  shift
  list=$(sources "$t") || { echo "unknown fuzz target: $t" >&2; return 2; }
  read -ra srcs <<<"$list"
  mkdir -p "$out/artifacts"
  local bin="$out/fuzz_$t"
  (cd "$root" && "$cxx" -std=c++17 -g -O1 -Wall -Wextra \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -Isrc -o "$bin" "tests/fuzz/fuzz_$t.cpp" "${srcs[@]}")

  local corpus="$out/corpus/$t"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp "$here/corpus/$t/"* "$corpus/"

  local options=(-max_len="$(max_len "$t")" -artifact_prefix="$out/artifacts/$t-"
                 -print_final_stats=1)
  if [ "$runs" != 0 ]; then options+=(-runs="$runs"); fi
  if [ -f "$here/$t.dict" ]; then options+=(-dict="$here/$t.dict"); fi
  echo "fuzz_$t ${options[*]} $*"
  "$bin" "${options[@]}" "$@" "$corpus"
}

if [ "$target" = all ]; then
  for t in name_matches parse_path dosattrib; do
    run_one "$t" "$@"
  done
else
  run_one "$target" "$@"
fi
