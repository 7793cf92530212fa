#!/usr/bin/env bash
# check_bash_completion.sh COMPLETION: what tollvik-demux's completion offers
# for a few command lines, in a folder of known files.
set -u
source /usr/share/bash-completion/bash_completion
source "$1"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch title.vob film.mpg clip.ts notes.txt VIDEO_TS.IFO
mkdir folder

# offers WORD...: the completions for the command line whose last word is the
# one being completed, sorted, on one line.
offers() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _tollvik_demux 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

status=0
expect() {
    local wanted=$1
    shift
    local got
    got=$(offers "$@")
    if [ "$got" != "$wanted" ]; then
        echo "for '$*': got '$got', expected '$wanted'"
        status=1
    fi
}

expect "--title --title-set" tollvik-demux --ti
expect "--title-set" tollvik-demux --title-
expect "--no-overwrite --no-video" tollvik-demux -q --no
expect "-- --help --ifo --info --json --mkvmerge --no-overwrite --no-video --pmt --program --quiet --subs --title --title-set --version --wav -V -h -n -q" \
    tollvik-demux -
# An option's value is no operand: the input is still the first.
expect "folder" tollvik-demux --json ""
expect "VIDEO_TS.IFO clip.ts film.mpg folder title.vob" tollvik-demux --json r.json ""
expect "" tollvik-demux --title ""
expect "VIDEO_TS.IFO clip.ts film.mpg folder title.vob" tollvik-demux --title 2 ""
# The first operand: MPEG files and folders; later ones: any name.
expect "VIDEO_TS.IFO clip.ts film.mpg folder title.vob" tollvik-demux ""
expect "VIDEO_TS.IFO clip.ts film.mpg folder title.vob" tollvik-demux --no-video ""
expect "VIDEO_TS.IFO clip.ts film.mpg folder notes.txt title.vob" tollvik-demux title.vob ""
# After --, a word that begins with '-' is an operand too.
expect "" tollvik-demux -- -
# Nothing follows --help or --version.
expect "" tollvik-demux --help ""
exit $status
