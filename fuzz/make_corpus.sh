#!/usr/bin/env bash
# Makes the fuzz target's seed corpus: small cuts of real multiplexes (the
# bundled DVD sample, and transport streams and an MPEG-1 system stream that
# ffmpeg makes here), plus the inputs that the tests' fixture writers build.
# Each seed begins with the target's setup byte; a few ask for video off or for
# the source to straddle the end of the reader's first block.
#
#   fuzz/make_corpus.sh FOLDER [SEEDS_PROGRAM]
#
# SEEDS_PROGRAM is the tollvik_fuzz_seeds program of a fuzz build. Needs ffmpeg.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: make_corpus.sh FOLDER [SEEDS_PROGRAM]}
seeds_program=${2:-}
mkdir -p "$out"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# cut NAME FILE OFFSET LENGTH [SETUP [MODES]]: one seed, LENGTH bytes of FILE
# from OFFSET, behind the setup byte and, when given, the modes byte.
cut() {
    local name=$1 file=$2 offset=$3 length=$4 setup=${5:-00} modes=${6:-}
    { printf "\\x$setup"; [ -z "$modes" ] || printf "\\x$modes"; dd if="$file" iflag=skip_bytes,count_bytes skip="$offset" count="$length" status=none; } >"$out/$name"
}

# The DVD sample: 2048-byte packs. The first packs, and cuts from the middle
# that start on a pack, inside a pack, and straddling the reader's block end.
vob=$here/../samples/sample.vob
cut vob-start "$vob" 0 8192
cut vob-start-novideo "$vob" 0 8192 01
for pack in 37 101 202 303; do
    cut "vob-pack-$pack" "$vob" $((pack * 2048)) 10240
done
cut vob-mid-pack "$vob" $((150 * 2048 + 700)) 6000
cut vob-straddle "$vob" $((50 * 2048)) 6144 08
cut vob-straddle-late "$vob" $((60 * 2048)) 6144 f8
cut vob-after-hole "$vob" $((70 * 2048 - 13)) 4096 ce
# With the modes byte (setup 02): WAV, VobSub and the report; a report-only run.
cut vob-modes "$vob" 0 12288 02 0b
cut vob-pack-101-modes "$vob" $((101 * 2048)) 10240 02 0b
cut vob-info "$vob" 0 8192 02 18

ff=(ffmpeg -hide_banner -loglevel error -nostdin -y -fflags +bitexact -flags +bitexact -threads 1)
src=(-f lavfi -i testsrc=size=160x128:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.6)

# A transport stream whose PIDs are the three that are extracted, and its
# M2TS form (a 4-byte prefix before every packet).
"${ff[@]}" "${src[@]}" -map 0:v -map 1:a -map 1:a -c:v mpeg2video -c:a:0 mp2 -c:a:1 ac3 \
    -streamid 0:0xE0 -streamid 1:0xC0 -streamid 2:0xBD -f mpegts "$work/three.ts"
"${ff[@]}" "${src[@]}" -map 0:v -map 1:a -c:v mpeg2video -c:a mp2 \
    -streamid 0:0xE0 -streamid 1:0xC0 -f mpegts -mpegts_m2ts_mode 1 "$work/three.m2ts"
ts_size=$(stat -c %s "$work/three.ts")
cut ts-start "$work/three.ts" 0 $((188 * 24))
cut ts-middle "$work/three.ts" $(((ts_size / 188 / 2) * 188)) $((188 * 30))
cut ts-unaligned "$work/three.ts" $((188 * 40 + 77)) $((188 * 20))
cut ts-straddle "$work/three.ts" $((188 * 10)) $((188 * 12)) 7c
cut m2ts-start "$work/three.m2ts" 0 $((192 * 24))
# The same through their program tables, with the report (modes 0c).
cut ts-start-tables "$work/three.ts" 0 $((188 * 24)) 02 0c
cut m2ts-start-tables "$work/three.m2ts" 0 $((192 * 24)) 02 0c

# An MPEG-1 system stream.
"${ff[@]}" "${src[@]}" -map 0:v -map 1:a -c:v mpeg1video -c:a mp2 -f mpeg "$work/system.mpg"
cut mpeg1-start "$work/system.mpg" 0 8192
cut mpeg1-middle "$work/system.mpg" 20480 8192
cut mpeg1-straddle "$work/system.mpg" 20480 4096 3a

if [ -n "$seeds_program" ]; then
    "$seeds_program" "$out"
fi
echo "make_corpus.sh: $(find "$out" -type f | wc -l) seeds in $out"
