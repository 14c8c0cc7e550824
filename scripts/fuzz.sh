#!/usr/bin/env bash
# Runs one fuzz target for a while:
#
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#
# TARGET is one of ods_reader, profile_file, catalogue_link, settings_store,
# smtp_reply. The targets are built with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in a build directory of their own
# (JUMBLETOP_FUZZ_BUILD_DIR, default build-fuzz/), apart from the ordinary
# build. The corpus grows in build-fuzz/fuzz/corpus/TARGET and is kept between
# runs; an input that breaks the target lands in build-fuzz/fuzz/findings/TARGET/.
# Keep such an input small in tests/fuzz/findings/ (or as a patch in
# tests/fuzz/FuzzFindingsTest.cpp) so that the ordinary suite replays it.
#
# The old-catalogue reader is seeded with the real old files of the shared
# fixtures (../shared/fixtures/old-catalogues/ beside the checkout, else the
# copy in tests/ods/old-catalogues/); the others with tests/fuzz/seeds/TARGET/.
# Fuzzing keeps the processor busy: it runs with nice 15.
set -euo pipefail
cd "$(dirname "$0")/.."

targets="ods_reader profile_file catalogue_link settings_store smtp_reply"
if [ $# -lt 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]; TARGET: $targets" >&2
  exit 2
fi
target=${1#fuzz_}
seconds=$2
shift 2
case " $targets " in
  *" $target "*) ;;
  *) echo "fuzz.sh: no target $target; one of: $targets" >&2; exit 2 ;;
esac

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz.sh: installing clang"
  as_root apt-get -o DPkg::Lock::Timeout=900 update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends clang
fi
if [ ! -f ruffle/node_modules/@ruffle-rs/ruffle/ruffle.js ]; then
  # Configuring reads the player's licence; scripts/setup.sh installs it.
  scripts/setup.sh
fi

build_dir=${JUMBLETOP_FUZZ_BUILD_DIR:-build-fuzz}
if [ ! -f "$build_dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJUMBLETOP_FUZZ=ON
fi
nice -n 10 cmake --build "$build_dir" --target "fuzz_$target"

work="$build_dir/fuzz"
corpus="$work/corpus/$target"
findings="$work/findings/$target"
mkdir -p "$corpus" "$findings"
seeds=()
options=(-max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/")
if [ "$target" = ods_reader ]; then
  shared="$(cd .. && pwd)/shared/fixtures/old-catalogues"
  if [ -d "$shared" ]; then seeds+=("$shared"); else seeds+=(tests/ods/old-catalogues); fi
  [ -d tests/fuzz/findings ] && seeds+=(tests/fuzz/findings)
  # Whole catalogues of some megabytes, kept at their length; no single
  # allocation beyond what a conversion may take; a file that takes longer
  # than this (under the sanitizers) stalls.
  options+=(-len_control=0 -max_len=12000000 -malloc_limit_mb=256 -timeout=30)
else
  seeds+=("tests/fuzz/seeds/$target")
  options+=(-timeout=10)
  # A hostile mail server's side of a whole dialogue: room for replies longer
  # than any the client takes.
  [ "$target" = smtp_reply ] && options+=(-max_len=262144)
fi
exec nice -n 15 "$work/fuzz_$target" "${options[@]}" "$@" "$corpus" "${seeds[@]}"
