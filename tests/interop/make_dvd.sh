#!/usr/bin/env bash
# Makes a small DVD-Video folder for the IFO tests with ffmpeg, spumux and
# dvdauthor: OUT/VIDEO_TS, and OUT/work with the sources and the tools' logs.
#
#   tests/interop/make_dvd.sh OUT
#
# What the disc holds (the tests check these facts against libdvdread):
#   title set 1, PAL 4:3 352x288: English AC-3 (audio 0), German MP2 (audio 1),
#     English sub-pictures (sub-picture 0);
#     titles 1-3: "episodes" of 5 s with 3 chapters each (asked at 0, 1.6, 3.2 s);
#     title 4: a 2 s bumper, one chapter.
#   title set 2, PAL 16:9 720x576: one title (title 5), one program chain made
#     of two source files, so the second starts VOB id 2; English AC-3
#     (audio 0), French 16-bit LPCM (audio 1), English and German
#     sub-pictures (0 and 1); 3 chapters: two in the first file, one in the second.
#   title set 3, NTSC 4:3 352x240: one 3 s title (title 6), English AC-3, 2 chapters.
# The VOBs of title sets 1 and 2 are cut again into VTS_nn_1/2/3.VOB at 2/5 and
# 3/4 of their sectors (inside cells on this disc, which the tests check), as a
# long title is cut at 1 GiB: the IFOs address the parts' concatenation, so
# every cell stays where it was and some cells run across a part boundary.
#
# OUT/work keeps what the tests compare with: whole_NN.vob, title set NN's VOB
# before the cut, and feature.yuv, title set 2's sub-picture palette.
#
# ffmpeg runs with bit-exact flags, so the same ffmpeg gives the same disc.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 OUT" >&2; exit 2; }
mkdir -p "$1"
out=$(cd "$1" && pwd)
work=$out/work
rm -rf "$out/VIDEO_TS" "$out/AUDIO_TS" "$work"
mkdir -p "$work"
cd "$work"

ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)
exact=(-fflags +bitexact -flags +bitexact -threads 1)
tone() { echo "sine=frequency=$1:beep_factor=4:sample_rate=48000"; }
noise() { echo "anoisesrc=color=pink:seed=$1:amplitude=0.25:sample_rate=48000"; }

# title NAME SIZE RATE SECONDS ASPECT VIDEO-RATE AUDIO...: an MPEG-2 program
# stream for dvdauthor. Each AUDIO is "SOURCE|CODEC OPTIONS".
title() {
    local name=$1 size=$2 rate=$3 seconds=$4 aspect=$5 bitrate=$6
    shift 6
    local inputs=(-f lavfi -i "testsrc2=size=$size:rate=$rate") maps=(-map 0:v) codecs=() i=0
    for audio in "$@"; do
        inputs+=(-f lavfi -i "${audio%%|*}")
        maps+=(-map "$((i + 1)):a")
        # shellcheck disable=SC2206 # the codec options are words
        local options=(${audio#*|})
        codecs+=("${options[@]//@/$i}")
        i=$((i + 1))
    done
    "${ff[@]}" "${exact[@]}" "${inputs[@]}" -t "$seconds" "${maps[@]}" \
        -c:v mpeg2video -b:v "$bitrate" -maxrate 4M -bufsize 1835k -g 12 -bf 2 -aspect "$aspect" \
        "${video_options[@]}" "${codecs[@]}" "${exact[@]}" -f dvd -muxrate 10080000 -packetsize 2048 "$name.mpg"
}

# subtitles NAME SIZE STREAM START END: adds a sub-picture stream with one
# picture from START to END (seconds, as spumux writes them) to NAME.mpg.
subtitles() {
    local name=$1 size=$2 stream=$3 start=$4 end=$5
    local png=sub_${name}_$stream.png
    "${ff[@]}" -f lavfi -i "color=c=black@0.0:s=$size,format=rgba,drawbox=x=20:y=20:w=120:h=30:color=white@1.0:t=fill" \
        -frames:v 1 "$png"
    printf '<subpictures><stream>\n<spu start="%s" end="%s" image="%s" />\n</stream></subpictures>\n' \
        "$start" "$end" "$png" >"sub_${name}_$stream.xml"
    spumux -s "$stream" "sub_${name}_$stream.xml" <"$name.mpg" >"$name.sub.mpg" 2>>spumux.log ||
        { cat spumux.log >&2; exit 1; }
    mv "$name.sub.mpg" "$name.mpg"
}

ac3='|-c:a:@ ac3 -b:a:@ 128k -ac:a:@ 2'
mp2='|-c:a:@ mp2 -b:a:@ 128k -ac:a:@ 2'
lpcm='|-c:a:@ pcm_dvd -sample_fmt:a:@ s16 -ac:a:@ 2'

video_options=()
for n in 1 2 3; do
    title "episode$n" 352x288 25 5 4:3 1200k "$(tone $((300 + 100 * n)))$ac3" "$(noise $n)$mp2"
    subtitles "episode$n" 352x288 0 00:00:00.50 00:00:01.50
done
title bumper 352x288 25 2 4:3 1200k "$(tone 880)$ac3" "$(noise 7)$mp2"
subtitles bumper 352x288 0 00:00:00.20 00:00:01.00
# The feature's two files differ in every stream (tone, noise, GOP time codes),
# so that a part put twice or in the wrong order cannot pass for the title.
declare -A tone_hz=([a]=550 [b]=660) seed=([a]=9 [b]=10)
for part in a b; do
    [ "$part" = b ] && video_options=(-timecode 00:00:03:00)
    title "feature_$part" 720x576 25 3 16:9 2500k "$(tone "${tone_hz[$part]}")$ac3" "$(noise "${seed[$part]}")$lpcm"
    subtitles "feature_$part" 720x576 0 00:00:00.40 00:00:01.20
    subtitles "feature_$part" 720x576 1 00:00:01.40 00:00:02.20
done
title ntsc 352x240 30000/1001 3 4:3 1200k "$(tone 700)$ac3"

# The feature's sub-picture palette: YUV entries, which dvdauthor stores as written.
printf '%s\n' 108080 eb8080 515af0 9122ab aa10a6 6a2a36 d292cc 29f06e a0b010 7f8080 3f6060 c0a0a0 \
    2060c0 40c060 8080ff 01ff01 >feature.yuv
cat >disc.xml <<'XML'
<dvdauthor>
  <vmgm />
  <titleset>
    <titles>
      <video format="pal" aspect="4:3" />
      <audio lang="en" />
      <audio lang="de" />
      <subpicture lang="en" />
      <pgc><vob file="episode1.mpg" chapters="0,1.6,3.2" /></pgc>
      <pgc><vob file="episode2.mpg" chapters="0,1.6,3.2" /></pgc>
      <pgc><vob file="episode3.mpg" chapters="0,1.6,3.2" /></pgc>
      <pgc><vob file="bumper.mpg" /></pgc>
    </titles>
  </titleset>
  <titleset>
    <titles>
      <video format="pal" aspect="16:9" widescreen="nopanscan" />
      <audio lang="en" />
      <audio lang="fr" />
      <subpicture lang="en" />
      <subpicture lang="de" />
      <pgc palette="feature.yuv">
        <vob file="feature_a.mpg" chapters="0,1.6" />
        <vob file="feature_b.mpg" chapters="0" />
      </pgc>
    </titles>
  </titleset>
  <titleset>
    <titles>
      <video format="ntsc" aspect="4:3" />
      <audio lang="en" />
      <pgc><vob file="ntsc.mpg" chapters="0,1.6" /></pgc>
    </titles>
  </titleset>
</dvdauthor>
XML
# The video manager has no menus; its format must still be named.
VIDEO_FORMAT=PAL dvdauthor -o "$out" -x disc.xml >dvdauthor.log 2>&1 || { cat dvdauthor.log >&2; exit 1; }

# resplit NN: VTS_NN_1.VOB cut into three parts at 2/5 and 3/4 of its sectors
# (rounded down), dvdauthor's single file replaced by them.
resplit() {
    local vob=$out/VIDEO_TS/VTS_$1_1.VOB
    local sectors=$(($(stat -c %s "$vob") / 2048))
    local first=$((sectors * 2 / 5)) second=$((sectors * 3 / 4))
    mv "$vob" "whole_$1.vob"
    dd if="whole_$1.vob" of="$out/VIDEO_TS/VTS_$1_1.VOB" bs=2048 count="$first" status=none
    dd if="whole_$1.vob" of="$out/VIDEO_TS/VTS_$1_2.VOB" bs=2048 skip="$first" count="$((second - first))" status=none
    dd if="whole_$1.vob" of="$out/VIDEO_TS/VTS_$1_3.VOB" bs=2048 skip="$second" status=none
}
resplit 01
resplit 02
