#!/usr/bin/env bash
# Writes the H.264 Annex B streams the preview's format tests read, into the folder given
# (ffmpeg and libx264 from setup-deps.sh): one per encoder feature that changes what the
# access-unit assembly or the SPS reading meets. Each is a few frames of a test pattern.
set -euo pipefail
out="${1:?usage: make-h264-fixtures.sh <folder>}"
mkdir -p "$out"
enc() {  # name size frames extra-args...
  local name="$1" size="$2" frames="$3"
  shift 3
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=$size:rate=30" -frames:v "$frames" \
    -c:v libx264 -bf 2 -g 6 "$@" -f h264 "$out/$name.h264"
}
enc baseline-1920x1080 1920x1080 8 -profile:v baseline -pix_fmt yuv420p
enc baseline-322x242 322x242 8 -profile:v baseline -pix_fmt yuv420p
enc high-cqm-jvt 640x360 8 -profile:v high -pix_fmt yuv420p -x264-params cqm=jvt
enc high444 640x360 8 -profile:v high444 -pix_fmt yuv444p
enc interlaced 640x480 8 -profile:v high -pix_fmt yuv420p -x264-params interlaced=1
enc slices-4 640x360 8 -profile:v main -pix_fmt yuv420p -x264-params slices=4
enc aud 640x360 8 -profile:v main -pix_fmt yuv420p -x264-params aud=1
# A size change inside one stream: two encodings one after the other, each with its own SPS.
enc part-a 640x360 6 -profile:v main -pix_fmt yuv420p
enc part-b 320x240 6 -profile:v main -pix_fmt yuv420p
cat "$out/part-a.h264" "$out/part-b.h264" > "$out/size-change.h264"
rm -f "$out/part-a.h264" "$out/part-b.h264"
