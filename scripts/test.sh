#!/usr/bin/env bash
# Sets everything up, builds, and runs every test headless under Xvfb.
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build_dir=${JUMBLETOP_BUILD_DIR:-build}
cd "$build_dir"
export QTWEBENGINE_DISABLE_SANDBOX=1
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  ctest --output-on-failure --no-tests=error "$@"
