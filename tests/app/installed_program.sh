#!/usr/bin/env bash
# The installed program: installs the build into a temporary prefix, checks the desktop entry,
# lets the installed copy load and convert its own samples, and starts it under a real X server
# to see its window appear, fixed at 536 x 480 (allowing up to 80 s for a start under the sanitizers).
set -euo pipefail
build=$1
samples_test=$2
prefix=$(mktemp -d)
home=$(mktemp -d)
trap 'rm -rf "$prefix" "$home"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
launcher="$prefix/bin/brindlemoor-vantix"
program_dir=$(dirname "$(readlink -f "$launcher")")
desktop=$(ls "$prefix"/share/applications/*.desktop)
grep -q '^Exec=' "$desktop"
grep -q '^Icon=' "$desktop"
test -d "$program_dir/Samples"

QT_QPA_PLATFORM=offscreen VANTIX_PROGRAM_DIR=$program_dir "$samples_test" theBuildTreeRunsAsInstalled

unset QT_QPA_PLATFORM
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
bash "$(dirname "$0")/../tools/show_window.sh" "$launcher" "$home/win.txt" 80
cat "$home/win.txt"
grep -q 'Width: 536' "$home/win.txt"
grep -q 'Height: 480' "$home/win.txt"
grep -q 'Map State: IsViewable' "$home/win.txt"
test -f "$home/.config/Kelderwick/Brindlemoor Vantix.conf"
echo "installed program: samples converted, window shown"
