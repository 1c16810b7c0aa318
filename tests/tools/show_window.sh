#!/usr/bin/env bash
# Starts PROGRAM under a fresh X server, waits up to SECONDS for its main window to be mapped,
# writes what xwininfo says of the window into INFO, and ends the program.
#   show_window.sh PROGRAM INFO SECONDS
# The window opens the maker's home page on one start in a hundred; a test machine has no browser,
# so a stand-in that accepts the page keeps that start from ending in an error report.
set -euo pipefail
export BROWSER=true
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  "$1" & pid=$!
  for _ in $(seq 1 $(($3 * 4))); do
    # The window exists a moment before it is mapped: wait until it shows.
    if xwininfo -name "Brindlemoor Vantix" >"$2" 2>/dev/null &&
      grep -q "Map State: IsViewable" "$2"; then break; fi
    sleep 0.25
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
' _ "$1" "$2" "$3"
