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
#   title-MIBMiB.vob    copies of a DVD title with a sub-picture track, up to MIB MiB
#                       (whole packs)
#   title-MIBMiB/VTS_01_1.VOB ... VTS_01_3.VOB
#                       the same bytes cut into three parts at pack boundaries, as
#                       a DVD's title set is
#   bcast-MIBMiB.ts     a broadcast-style transport stream of about MIB MiB
#   disc-MIBMiB/VIDEO_TS
#                       a DVD folder whose one title is the title seed over and
#                       over, each copy a VOB id of its own (dvdauthor), up to MIB
#                       MiB, its VTS_01_1.VOB cut into three parts as above
# A file that exists is kept; the seeds (seed.vob, seed.ts, seed-title.vob,
# seed-bcast.mkv) are kept too.
#
# The VOB seed: 20 s of PAL MPEG-2 video (6 Mb/s), AC-3 (substream 0x80),
# 16-bit stereo LPCM (0xA0) and MPEG-1 Layer II (stream 0xC0), muxed by ffmpeg
# as a DVD program stream and rebuilt by dvdauthor into VOBUs with real
# navigation packs. The TS seed: 20 s of the same video on PID 0xE0, MPEG audio
# on 0xC0 and AC-3 on 0xBD. Both are encoded bit-exact on one thread.
#
# The title seed: the VOB seed's program stream with a sub-picture track
# (substream 0x20) that spumux muxes in, ten sub-pictures of 1.4 s, every
# other one a busy pattern of several packs, before dvdauthor. The broadcast
# seed: 20 s of 1080p25 H.264 (x264, 8 Mb/s CBR), AAC-LC stereo and 5.1 AC-3;
# ffmpeg loops it (-stream_loop) into one transport stream at a constant
# 10 Mb/s with null packets, its PMT streams on PIDs 0x100, 0x101 and 0x102
# and an SDT, so continuity counters and timestamps run on across the copies,
# and stops at the size (-fs) with every PES whole.
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "Usage: bench/make_inputs.sh DIR MIB..." >&2
    exit 2
fi
dir=$1
shift
mkdir -p "$dir"

for tool in ffmpeg dvdauthor spumux; do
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

# program_stream OUT: the seed title as ffmpeg muxes it for a DVD.
program_stream() {
    "${ff[@]}" "${exact[@]}" "${sources[@]}" \
        -map 0:v -map 1:a -map 1:a -map 1:a "${video[@]}" \
        -c:a:0 ac3 -b:a:0 192k -ac:a:0 2 \
        -c:a:1 pcm_dvd -ac:a:1 2 \
        -c:a:2 mp2 -b:a:2 192k -ac:a:2 2 \
        "${exact[@]}" -f dvd -muxrate 10080000 -packetsize 2048 "$1"
}

# author IN OUT: dvdauthor's VOBUs, with navigation packs, from the program stream IN.
author() {
    rm -rf "$work/dvd"
    # dvdauthor warns about ffmpeg's audio timestamps; its log is shown only when it fails.
    VIDEO_FORMAT=PAL dvdauthor -o "$work/dvd" -t "$1" >"$work/dvdauthor.log" 2>&1 ||
        { cat "$work/dvdauthor.log" >&2; exit 1; }
    mv "$work/dvd/VIDEO_TS/VTS_01_1.VOB" "$2"
}

make_seed_vob() {
    program_stream "$work/title.mpg"
    author "$work/title.mpg" "$1"
}

make_seed_title() {
    program_stream "$work/title.mpg"
    local canvas="color=c=black@0.0:s=720x576,format=rgba"
    "${ff[@]}" -f lavfi -i "$canvas,drawbox=x=100:y=450:w=520:h=60:color=white@1.0:t=fill" \
        -frames:v 1 "$work/line.png"
    "${ff[@]}" -f lavfi -i "${canvas}[bg];cellauto=s=600x160:rule=110:seed=5,format=rgba[fg];[bg][fg]overlay=60:380" \
        -frames:v 1 "$work/busy.png"
    {
        echo "<subpictures><stream>"
        local i image
        for ((i = 0; i < 10; i++)); do
            image=line.png
            [ $((i % 2)) -eq 1 ] && image=busy.png
            printf '<spu start="00:00:%02d.50" end="00:00:%02d.90" image="%s" />\n' $((2 * i)) $((2 * i + 1)) \
                "$work/$image"
        done
        echo "</stream></subpictures>"
    } >"$work/subpictures.xml"
    spumux -s 0 "$work/subpictures.xml" <"$work/title.mpg" >"$work/title_sub.mpg" 2>"$work/spumux.log" ||
        { cat "$work/spumux.log" >&2; exit 1; }
    author "$work/title_sub.mpg" "$1"
}

# disc SEED BYTES OUT: OUT/VIDEO_TS, one title of copies of SEED (a VOB) up to
# BYTES, each copy a cell and a VOB id of its own, the VOB cut in three.
disc() {
    local seed=$1 bytes=$2 out=$3 size copies i
    size=$(stat -c %s "$seed")
    copies=$(((bytes + size - 1) / size))
    rm -rf "$work/disc" && mkdir -p "$work/disc"
    {
        echo '<dvdauthor><vmgm /><titleset><titles><video format="pal" aspect="4:3" /><pgc>'
        # dvdauthor takes one name once: each copy by a name of its own.
        for ((i = 1; i <= copies; i++)); do
            ln -s "$seed" "$work/disc/copy$i.vob"
            echo "<vob file=\"$work/disc/copy$i.vob\" />"
        done
        echo '</pgc></titles></titleset></dvdauthor>'
    } >"$work/disc/disc.xml"
    VIDEO_FORMAT=PAL dvdauthor -o "$work/disc/out" -x "$work/disc/disc.xml" >"$work/dvdauthor.log" 2>&1 ||
        { cat "$work/dvdauthor.log" >&2; exit 1; }
    local folder=$work/disc/out/VIDEO_TS
    mv "$folder/VTS_01_1.VOB" "$work/disc/whole.vob"
    cut_in_three "$work/disc/whole.vob" 2048 "$work/disc/parts"
    mv "$work/disc/parts"/VTS_01_*.VOB "$folder/"
    rm -rf "$out"
    mkdir -p "$out"
    mv "$folder" "$out/VIDEO_TS"
}

make_seed_bcast() {
    "${ff[@]}" "${exact[@]}" -f lavfi -i testsrc2=size=1920x1080:rate=25 \
        -f lavfi -i sine=frequency=440:sample_rate=48000 -t 20 \
        -map 0:v -map 1:a -map 1:a \
        -c:v libx264 -preset veryfast -b:v 8000k -maxrate 8000k -bufsize 8000k -g 25 -pix_fmt yuv420p \
        -c:a:0 aac -b:a:0 128k -ac:a:0 2 -c:a:1 ac3 -b:a:1 448k -ac:a:1 6 \
        "${exact[@]}" -f matroska "$work/bcast.mkv"
    mv "$work/bcast.mkv" "$1"
}

# broadcast SEED BYTES OUT: SEED looped into one transport stream of about BYTES.
broadcast() {
    "${ff[@]}" -stream_loop -1 -i "$1" -map 0 -c copy "${exact[@]}" -muxrate 10000000 \
        -f mpegts -fs "$2" "$work/bcast.ts"
    mv "$work/bcast.ts" "$3"
}

# cut_in_three FILE UNIT DIR: FILE's bytes as DIR/VTS_01_1.VOB ... VTS_01_3.VOB,
# each part a whole number of UNIT-byte units.
cut_in_three() {
    local size
    size=$(stat -c %s "$1")
    local part=$(((size / 3 + $2 - 1) / $2 * $2))
    rm -rf "$work/parts"
    mkdir -p "$work/parts"
    split -b "$part" -d -a 1 --numeric-suffixes=1 --additional-suffix=.VOB "$1" "$work/parts/VTS_01_"
    rm -rf "$3"
    mv "$work/parts" "$3"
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
seed_title=$dir/seed-title.vob
seed_bcast=$dir/seed-bcast.mkv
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
    title=$dir/title-${mib}MiB.vob
    parts=$dir/title-${mib}MiB
    bcast=$dir/bcast-${mib}MiB.ts
    if [ ! -f "$title" ]; then
        [ -f "$seed_title" ] || { echo "making the DVD title seed ..." >&2; make_seed_title "$seed_title"; }
        echo "making $title ..." >&2
        concatenate "$seed_title" 2048 "$bytes" "$title"
        rm -rf "$parts"
    fi
    if [ ! -f "$parts/VTS_01_3.VOB" ]; then
        echo "making $parts/VTS_01_1.VOB ... VTS_01_3.VOB ..." >&2
        cut_in_three "$title" 2048 "$parts"
    fi
    disc_dir=$dir/disc-${mib}MiB
    if [ ! -f "$disc_dir/VIDEO_TS/VTS_01_3.VOB" ]; then
        [ -f "$seed_title" ] || { echo "making the DVD title seed ..." >&2; make_seed_title "$seed_title"; }
        echo "making $disc_dir ..." >&2
        disc "$seed_title" "$bytes" "$disc_dir"
    fi
    if [ ! -f "$bcast" ]; then
        [ -f "$seed_bcast" ] || { echo "making the broadcast seed (x264, 1080p, one thread) ..." >&2; make_seed_bcast "$seed_bcast"; }
        echo "making $bcast ..." >&2
        broadcast "$seed_bcast" "$bytes" "$bcast"
    fi
done
