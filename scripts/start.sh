#!/usr/bin/env bash
# Sets everything up, puts a demo catalogue beside the program when it has no
# catalogue yet, and starts Jumbletop.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
bin=${JUMBLETOP_BUILD_DIR:-build}/bin
if ! find "$bin" -maxdepth 1 -type f -iname '*.game' | grep -q .; then
  "$bin/jumbletop-catalog" demo "$bin"
fi
# WebEngine's sandbox cannot run as root.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
exec "$bin/jumbletop" "$@"
