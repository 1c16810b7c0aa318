#!/usr/bin/env bash
# The Debian package as a user meets it: builds it with "cpack -G DEB" from the build folder,
# checks its dependencies and contents, installs it with apt, runs both installed programs (the
# window under Xvfb), then removes it and checks nothing of it is left. Installs for real, so it
# runs only as root (CI's throwaway machine); elsewhere it says so and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(readlink -f "${BUILD_DIR:-build}")
if [ "$(id -u)" -ne 0 ]; then
  echo "package test skipped: installing a package needs root"
  exit 0
fi
if dpkg-query -W -f='${Status}' brindlemoor-vantix 2>/dev/null | grep -q "install ok installed"; then
  echo "package test: brindlemoor-vantix is installed already; remove it first" >&2
  exit 1
fi

work=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then apt-get remove -y --purge brindlemoor-vantix >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$work/pkg" >/dev/null)
deb=$(ls "$work"/pkg/brindlemoor-vantix_*.deb)
echo "package: $deb ($(stat -c %s "$deb") bytes)"

# Dependencies found in the binaries, not written by hand.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libgmime-3.0-0 libqt6core6 libqt6widgets6 libc6 qt6-qpa-plugins; do
  grep -q "$lib" <<<"$depends" || { echo "missing dependency $lib" >&2; exit 1; }
done
# The opener that shows the samples folder is recommended.
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Recommends: $recommends"
grep -q "xdg-utils" <<<"$recommends" || { echo "xdg-utils is not recommended" >&2; exit 1; }
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/brindlemoor-vantix ./usr/bin/vantix-convert \
    ./usr/lib/brindlemoor-vantix/Samples/ \
    ./usr/share/applications/brindlemoor-vantix.desktop \
    ./usr/share/icons/hicolor/256x256/apps/brindlemoor-vantix.png \
    ./usr/share/man/man1/vantix-convert.1 \
    ./usr/share/bash-completion/completions/vantix-convert; do
  grep -qF " $path" <<<"$contents" || { echo "missing from the package: $path" >&2; exit 1; }
done

DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb" >"$work/apt.log" 2>&1 \
  || { cat "$work/apt.log" >&2; exit 1; }
installed=1
dpkg-query -L brindlemoor-vantix >"$work/files.txt"

# Both programs are on the path.
test "$(command -v vantix-convert)" = /usr/bin/vantix-convert
test "$(command -v brindlemoor-vantix)" = /usr/bin/brindlemoor-vantix
vantix-convert --version
vantix-convert --help | grep -q "Exit status"

# The installed converter converts a sample and a small mbox; olefile opens the results.
mkdir -p "$work/run"
cp /usr/lib/brindlemoor-vantix/Samples/01-meeting-minutes.eml "$work/run/"
{
  echo "From ann@example.org Mon Jan  1 09:00:00 2024"
  cat /usr/lib/brindlemoor-vantix/Samples/01-meeting-minutes.eml
  echo
  echo "From ann@example.org Tue Jan  2 09:00:00 2024"
  cat /usr/lib/brindlemoor-vantix/Samples/02-club-newsletter.eml
} >"$work/run/Inbox"
(cd "$work/run" && vantix-convert 01-meeting-minutes.eml Inbox)
/usr/bin/python3 tests/tools/olefile_dump.py "$work/run/01-meeting-minutes.msg" >/dev/null
test "$(ls "$work/run/Inbox-msg" | wc -l)" = 2
for msg in "$work"/run/Inbox-msg/*.msg; do /usr/bin/python3 tests/tools/olefile_dump.py "$msg" >/dev/null; done

# The manual page and the completion are where man and bash look.
test -s /usr/share/man/man1/vantix-convert.1
bash -c 'source /usr/share/bash-completion/completions/vantix-convert && complete -p vantix-convert' \
  | grep -q _vantix_convert

# The menu entry starts the installed program; its window appears under Xvfb.
grep -q '^Exec=brindlemoor-vantix$' /usr/share/applications/brindlemoor-vantix.desktop
grep -q '^Icon=brindlemoor-vantix$' /usr/share/applications/brindlemoor-vantix.desktop
home="$work/home"
mkdir -p "$home/run" && chmod 700 "$home/run"
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_RUNTIME_DIR=$home/run \
  bash tests/tools/show_window.sh brindlemoor-vantix "$home/win.txt" 60
grep -q 'Map State: IsViewable' "$home/win.txt" || { echo "the installed window did not appear" >&2; exit 1; }

# Removal leaves nothing of the package behind.
apt-get remove -y --purge brindlemoor-vantix >/dev/null
installed=0
left=0
while read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then
    # Shared folders such as /usr/share/man/man1 stay for other packages; our own folder goes.
    if [ -d "$path" ] && [ ! -L "$path" ] && [ "${path#/usr/lib/brindlemoor-vantix}" = "$path" ]; then
      continue
    fi
    echo "left behind: $path" >&2
    left=1
  fi
done <"$work/files.txt"
test "$left" = 0
! command -v vantix-convert >/dev/null
echo "package test: built, installed, both programs ran, removed cleanly"
