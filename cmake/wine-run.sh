#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, on the prefix scripts/test made for the run.
set -euo pipefail
: "${WINEPREFIX:?set WINEPREFIX to the prefix of the test run}"
export WINEPREFIX WINEDEBUG="${WINEDEBUG:--all}"
exec wine "$@"
