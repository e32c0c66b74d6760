# Checks shared by the quillon-tool test scripts (sourced; they set WORK, T and failures).
# fail WHAT: counts and prints a failure.
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# The MD5 of every picture ffmpeg decodes from a file, one per line (decoder output order);
# further arguments go before -i.
pictures() {
  ffmpeg -nostdin -v error "${@:2}" -i "$1" -map 0:v -fps_mode passthrough -f framemd5 - 2>/dev/null |
    grep -v '^#' | awk -F, '{print $NF}'
}
# same_pictures DESCRIPTION SOURCE OUTPUT: ffmpeg decodes the same pictures from both.
same_pictures() {
  pictures "$2" >"$T/want"
  pictures "$3" >"$T/got"
  [ -s "$T/want" ] || fail "$1: ffmpeg decodes no picture from the source"
  cmp -s "$T/want" "$T/got" || fail "$1: the pictures differ from the source's ($(wc -l <"$T/got") of $(wc -l <"$T/want"))"
}
