#!/bin/sh
# check_manual_page.sh PAGE PROGRAM: the manual page formats without a warning
# from man-db (as lintian runs it) and from groff, and it documents every
# option that PROGRAM --help lists and every exit status.
set -eu
page=$1
program=$2
status=0

warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
    echo "man --warnings: $warnings"
    status=1
fi
warnings=$(groff -man -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
    echo "groff -ww: $warnings"
    status=1
fi

help=$("$program" --help)
# The options: the words that begin with '-' in the lines of "Options:".
options=$(printf '%s\n' "$help" | sed -n '/^Options:/,/^$/p' | grep -oE -- '(^| )--?[a-zA-Z][a-zA-Z-]*' | tr -d ' ')
[ -n "$options" ] || { echo "no options found in --help"; exit 1; }
for option in $options; do
    escaped=$(printf '%s' "$option" | sed 's/-/\\\\-/g')
    if ! grep -q -- "^\.B[RI]* \(.* \)\{0,1\}$escaped\( \|\$\)" "$page"; then
        echo "the manual page has no entry for $option"
        status=1
    fi
done
# The exit statuses: "  N    text" lines after "Exit status:".
for code in $(printf '%s\n' "$help" | sed -n '/^Exit status:/,$p' | grep -oE '^  [0-9]+' ); do
    if ! sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$page" | grep -qx "\.B $code"; then
        echo "the manual page's EXIT STATUS lacks $code"
        status=1
    fi
done
exit $status
