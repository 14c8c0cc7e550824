#!/usr/bin/env bash
# Sets everything up, builds, and runs every test headless under Xvfb.
# Exits non-zero when anything fails.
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
cd "$build_dir"
export QTWEBENGINE_DISABLE_SANDBOX=1
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  ctest --output-on-failure --no-tests=error "$@"
