#!/usr/bin/env bash
# Sets everything up, builds, and runs every test headless, each under an Xvfb
# of its own. Exits non-zero when anything fails, is skipped or is left behind.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The shared-catalogue tests run a Firebird server of their own on
# a free loopback port. Its package is installed here only, never by setup.sh or
# start.sh: installing it starts Debian's system service (port 3050, its own
# configuration and lock directory), which the tests neither use nor touch.
if ! dpkg-query -W -f='${Status}' firebird3.0-server 2>/dev/null | grep -q 'install ok installed'; then
  echo "test: installing firebird3.0-server for the shared-catalogue tests"
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends firebird3.0-server
fi
build_dir=${JUMBLETOP_BUILD_DIR:-build}

# Every part is present here, so a test that finds one missing fails instead
# of skipping.
export JUMBLETOP_REQUIRE_ALL=1
export QTWEBENGINE_DISABLE_SANDBOX=1

# The suite's own temporary place, home and XDG directories: tests and the
# program write only there, and whatever is left there afterwards is what the
# suite failed to clean up. Other programs share /tmp and the user's home, so
# those are never inspected as a whole.
suite=$(mktemp -d "${TMPDIR:-/tmp}/jumbletop-suite-XXXXXX")
for sub in tmp home config data cache state runtime; do
  mkdir -m 0700 "$suite/$sub"
done
export TMPDIR=$suite/tmp HOME=$suite/home XDG_CONFIG_HOME=$suite/config XDG_DATA_HOME=$suite/data \
  XDG_CACHE_HOME=$suite/cache XDG_STATE_HOME=$suite/state XDG_RUNTIME_DIR=$suite/runtime
unset FIREBIRD_LOCK

# Each test has an X display and places of its own, so they run side by side.
# Many GUI tests spend most of their time waiting (for WebEngine's processes,
# a server, a timer), so twice as many run as the machine has cores; a test
# that keeps the processor busy counts as two (tests/CMakeLists.txt).
# JUMBLETOP_TEST_JOBS sets another number.
status=0
jobs=${JUMBLETOP_TEST_JOBS:-$(( 2 * $(nproc) ))}
(cd "$build_dir" && ctest --output-on-failure --no-tests=error -j "$jobs" "$@") || status=$?

left=$(cd "$suite" && find . -mindepth 2 -print | LC_ALL=C sort)
if [ -n "$left" ]; then
  echo "test: the suite left these behind in its own directories:" >&2
  printf '%s\n' "$left" >&2
  [ "$status" -ne 0 ] || status=1
else
  echo "test: nothing left behind"
fi
rm -rf "$suite"
exit "$status"
