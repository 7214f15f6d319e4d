#!/usr/bin/env bash
# Builds LineLab and runs the main job: BEEPLINE listening to a 1 kHz square
# on DSR. From a terminal it runs in real time until ESC; otherwise it stops
# by itself after 2 s of machine time, with the speaker written to
# beepline.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target linelab
status=0
if [ -t 0 ]; then
  build/linelab sim --line dsr=square:1000 BEEPLINE 1 D || status=$?
else
  build/linelab sim --line dsr=square:1000 --keys 2s:ESC --speaker beepline.wav BEEPLINE 1 D || status=$?
  [ ! -s beepline.wav ] || cat <<WAV

BEEPLINE's speaker, 2 s of a 1 kHz tone, is in $PWD/beepline.wav (44.1 kHz mono). Listen to it:
  play $PWD/beepline.wav    (sox, from scripts/install-deps.sh; or any sound player)
WAV
fi
cat <<'HINT'

The launcher is build/linelab. To have it as `linelab` on your PATH, with its manual page:
  cmake --install build --prefix ~/.local    (~/.local/bin is on Debian's PATH once it exists)
or make a Debian package of it:
  (cd build && cpack -G DEB) && sudo apt install ./build/linelab_*.deb
HINT
exit "$status"
