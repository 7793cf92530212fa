#!/usr/bin/env bash
# Makes the benchmark inputs, once, in a cache directory outside the repository.
#
#   bench/make_inputs.sh DIR MIB...
#
# For each size MIB (in MiB) it leaves in DIR:
#   vob-MIBMiB.vob      copies of a DVD-style seed title, concatenated up to MIB MiB
#                       (whole 2048-byte packs)
#   ts-MIBMiB.ts        copies of a transport-stream seed, up to MIB MiB (whole 188-byte packets)
#   garbage-MIBMiB.bin  MIB MiB of random bytes without any 0x47 or 0xBA byte, so
#                       neither a sync byte nor a pack start code 00 00 01 BA
# A file that exists is kept; the seeds (seed.vob, seed.ts) are kept too.
#
# The VOB seed: 20 s of PAL MPEG-2 video (6 Mb/s), AC-3 (substream 0x80),
# 16-bit stereo LPCM (0xA0) and MPEG-1 Layer II (stream 0xC0), muxed by ffmpeg
# as a DVD program stream and rebuilt by dvdauthor into VOBUs with real
# navigation packs. The TS seed: 20 s of the same video on PID 0xE0, MPEG audio
# on 0xC0 and AC-3 on 0xBD. Both are encoded bit-exact on one thread.
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "Usage: bench/make_inputs.sh DIR MIB..." >&2
    exit 2
fi
dir=$1
shift
mkdir -p "$dir"

for tool in ffmpeg dvdauthor; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "make_inputs.sh: $tool not found (Debian: apt-get install ffmpeg dvdauthor)" >&2
        exit 1
    fi
done

work=$(mktemp -d "$dir/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

exact=(-fflags +bitexact -flags +bitexact -threads 1)
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)
video=(-c:v mpeg2video -b:v 6000k -maxrate 8000k -bufsize 1835k -g 12 -bf 2 -aspect 4:3)
sources=(-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 20)

make_seed_vob() {
    local out=$1
    "${ff[@]}" "${exact[@]}" "${sources[@]}" \
        -map 0:v -map 1:a -map 1:a -map 1:a "${video[@]}" \
        -c:a:0 ac3 -b:a:0 192k -ac:a:0 2 \
        -c:a:1 pcm_dvd -ac:a:1 2 \
        -c:a:2 mp2 -b:a:2 192k -ac:a:2 2 \
        "${exact[@]}" -f dvd -muxrate 10080000 -packetsize 2048 "$work/title.mpg"
    # dvdauthor warns about ffmpeg's audio timestamps; its log is shown only when it fails.
    VIDEO_FORMAT=PAL dvdauthor -o "$work/dvd" -t "$work/title.mpg" >"$work/dvdauthor.log" 2>&1 ||
        { cat "$work/dvdauthor.log" >&2; exit 1; }
    mv "$work/dvd/VIDEO_TS/VTS_01_1.VOB" "$out"
}

make_seed_ts() {
    local out=$1
    "${ff[@]}" "${exact[@]}" "${sources[@]}" \
        -map 0:v -map 1:a -map 1:a "${video[@]}" \
        -c:a:0 mp2 -b:a:0 192k -c:a:1 ac3 -b:a:1 192k \
        "${exact[@]}" -f mpegts -streamid 0:0xE0 -streamid 1:0xC0 -streamid 2:0xBD "$work/seed.ts"
    mv "$work/seed.ts" "$out"
}

# concatenate SEED UNIT BYTES OUT: whole copies of SEED and then a prefix of
# it, cut at a multiple of UNIT, up to at most BYTES.
concatenate() {
    local seed=$1 unit=$2 bytes=$3 out=$4
    local size
    size=$(stat -c %s "$seed")
    if [ $((size % unit)) -ne 0 ]; then
        echo "make_inputs.sh: $seed is not made of whole $unit-byte units" >&2
        exit 1
    fi
    local total=$((bytes / unit * unit))
    local copies=$((total / size)) rest=$((total % size))
    {
        for ((i = 0; i < copies; i++)); do cat "$seed"; done
        head -c "$rest" "$seed"
    } >"$work/concat"
    mv "$work/concat" "$out"
}

garbage() {
    local bytes=$1 out=$2
    head -c "$bytes" /dev/urandom | LC_ALL=C tr '\107\272' '\110\273' >"$work/garbage"
    mv "$work/garbage" "$out"
}

seed_vob=$dir/seed.vob
seed_ts=$dir/seed.ts
for mib in "$@"; do
    bytes=$((mib * 1024 * 1024))
    vob=$dir/vob-${mib}MiB.vob
    ts=$dir/ts-${mib}MiB.ts
    junk=$dir/garbage-${mib}MiB.bin
    if [ ! -f "$vob" ]; then
        [ -f "$seed_vob" ] || { echo "making the VOB seed ..." >&2; make_seed_vob "$seed_vob"; }
        echo "making $vob ..." >&2
        concatenate "$seed_vob" 2048 "$bytes" "$vob"
    fi
    if [ ! -f "$ts" ]; then
        [ -f "$seed_ts" ] || { echo "making the TS seed ..." >&2; make_seed_ts "$seed_ts"; }
        echo "making $ts ..." >&2
        concatenate "$seed_ts" 188 "$bytes" "$ts"
    fi
    if [ ! -f "$junk" ]; then
        echo "making $junk ..." >&2
        garbage "$bytes" "$junk"
    fi
done
