#!/usr/bin/env bash
# Makes samples/sample.vob: three seconds of a PAL DVD title, as a DVD player
# would find it in VIDEO_TS/VTS_01_1.VOB.
#
#   MPEG-2 video 720x576, 25 frames/s          stream 0xE0
#   AC-3 stereo, 192 kb/s                      private stream 1, substream 0x80
#   DTS stereo, 384 kb/s                       private stream 1, substream 0x88
#   16-bit LPCM mono, 48 kHz                   private stream 1, substream 0xA0
#   MPEG-1 Layer II stereo, 192 kb/s           stream 0xC0
#   one sub-picture (spumux)                   private stream 1, substream 0x20
#   navigation packs filled in by dvdauthor    stream 0xBF, one per VOBU
#
# ffmpeg encodes and muxes (bit-exact, one thread, so the bytes do not depend
# on the machine), spumux adds the sub-picture and dvdauthor rebuilds the file
# into VOBUs with real navigation packs.
#
# Usage: samples/make_sample.sh [OUTPUT]   (default: samples/sample.vob)
# Needs ffmpeg and dvdauthor (Debian: apt-get install ffmpeg dvdauthor).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/sample.vob}

for tool in ffmpeg dvdauthor spumux; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "make_sample.sh: $tool not found; install it with: apt-get install ffmpeg dvdauthor" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

exact=(-fflags +bitexact -flags +bitexact -threads 1)
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)

# The sub-picture: a red bar with a white border on a transparent frame.
"${ff[@]}" "${exact[@]}" \
    -f lavfi -i "color=c=black@0.0:s=720x576,format=rgba,drawbox=x=100:y=450:w=300:h=60:color=white@1.0:t=fill,drawbox=x=110:y=460:w=280:h=40:color=red@1.0:t=fill" \
    -frames:v 1 "$work/bar.png"
cat >"$work/subpictures.xml" <<EOF
<subpictures>
  <stream>
    <spu start="00:00:00.50" end="00:00:02.00" image="$work/bar.png" />
  </stream>
</subpictures>
EOF

"${ff[@]}" "${exact[@]}" \
    -f lavfi -i testsrc=size=720x576:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=48000 \
    -f lavfi -i sine=frequency=660:sample_rate=48000 \
    -t 3 \
    -map 0:v -map 1:a -map 2:a -map 1:a -map 2:a \
    -c:v mpeg2video -q:v 16 -g 12 -bf 2 -aspect 4:3 \
    -c:a:0 ac3 -b:a:0 192k -ac:a:0 2 \
    -c:a:1 dca -strict -2 -b:a:1 384k -ac:a:1 2 \
    -c:a:2 pcm_dvd -ac:a:2 1 \
    -c:a:3 mp2 -b:a:3 192k -ac:a:3 2 \
    "${exact[@]}" -f dvd -muxrate 10080000 -packetsize 2048 "$work/title.mpg"

spumux -s 0 "$work/subpictures.xml" <"$work/title.mpg" >"$work/title_sub.mpg" 2>"$work/spumux.log" ||
    { cat "$work/spumux.log" >&2; exit 1; }

# dvdauthor warns about the audio timestamps of ffmpeg's packing; the file is
# still a valid title. Its log is shown only when it fails.
VIDEO_FORMAT=PAL dvdauthor -o "$work/dvd" -t "$work/title_sub.mpg" >"$work/dvdauthor.log" 2>&1 ||
    { cat "$work/dvdauthor.log" >&2; exit 1; }

cp "$work/dvd/VIDEO_TS/VTS_01_1.VOB" "$out"
echo "wrote $out ($(stat -c %s "$out") bytes)"
