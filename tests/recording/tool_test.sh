#!/bin/bash
# quillon-tool's recording commands on copies of the fixture recordings (opening a recording
# may write its ".mif" and ".header" beside it, so the shared fixtures are never used as they
# are). usage: tool_test.sh QUILLON_TOOL FIXTURE_DIR
set -u
TOOL=$1
FIX=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_CACHE_HOME=$WORK/cache
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_status() {  # expected-status description command...
  local want=$1 what=$2
  shift 2
  "$@" >"$WORK/out" 2>"$WORK/err"
  local got=$?
  [ "$got" = "$want" ] || fail "$what: exit $got, expected $want ($(head -c 300 "$WORK/err"))"
  if [ "$want" = 1 ] && [ "$(wc -l <"$WORK/err")" != 1 ]; then fail "$what: expected one line on stderr"; fi
}

for f in h264_704 h264_scrambled flv aac h264_mif2; do cp -r "$FIX/$f" "$WORK/$f"; done
H264=$WORK/h264_704/10_00_00_1001_1.h264
SCRAMBLED=$WORK/h264_scrambled/10_00_00_1001_1.h264
KEY=$(cat "$FIX/key.txt")

# --help everywhere, bad usage 2, failures 1 with one line.
for c in info index frames; do
  expect_status 0 "$c --help" "$TOOL" "$c" --help
  grep -q "usage: quillon-tool $c" "$WORK/out" || fail "$c --help prints its usage"
  expect_status 2 "$c without MEDIA" "$TOOL" "$c"
  expect_status 2 "$c with an unknown option" "$TOOL" "$c" "$H264" --nonsense
  expect_status 1 "$c on a missing file" "$TOOL" "$c" "$WORK/none/10_00_00_1_1.h264"
done
expect_status 2 "frames --from without a number" "$TOOL" frames "$H264" --from x
expect_status 2 "index --key without a value" "$TOOL" index "$H264" --key
expect_status 1 "info on a bad file name" "$TOOL" info "$WORK/nodot"

# info, plain and JSON.
expect_status 0 "info flv" "$TOOL" info "$WORK/flv/10_00_00_1003_1.flv"
grep -qx "device ID: 1003" "$WORK/out" || fail "info shows the device ID"
grep -qx "media file type: Mixed File" "$WORK/out" || fail "info shows the media file type"
grep -qx "audio channel.sample rate: 48000" "$WORK/out" || fail "info shows the audio channel"
grep -qx "index format: none" "$WORK/out" || fail "info builds nothing"
[ ! -e "$WORK/flv/10_00_00_1003_1.mif" ] || fail "info wrote an index"
expect_status 0 "info --json" "$TOOL" info "$WORK/h264_mif2/10_00_00_1001_1.h264" --json
python3 - "$WORK/out" <<'PY' || fail "info --json output"
import json, sys
d = json.load(open(sys.argv[1]))
assert d["device ID"] == 1001 and d["index format"] == ".mif v2" and d["frames"] == 76, d
assert d["video channel"]["width"] == 704 and d["scrambled"] is False, d
PY
expect_status 0 "info on a scrambled recording" "$TOOL" info "$SCRAMBLED"
grep -qx "scrambled: yes" "$WORK/out" || fail "info shows scrambling"

# index: builds the ".mif" beside the media; the count is one per four-byte start code plus
# the end record, counted here by python.
expect_status 0 "index h264" "$TOOL" index "$H264"
want=$(python3 -c "import sys; d=open(sys.argv[1],'rb').read(); print(d.count(b'\x00\x00\x00\x01') + 1)" "$H264")
grep -qx "frames: $want" "$WORK/out" || fail "index frame count $(head -1 "$WORK/out"), expected $want"
grep -qx "index: ${H264%.h264}.mif" "$WORK/out" || fail "index path: $(tail -1 "$WORK/out")"

# A scrambled recording needs its key; with it the same index as the plain one.
expect_status 1 "index without the key" "$TOOL" index "$SCRAMBLED"
expect_status 0 "index with the key" "$TOOL" index "$SCRAMBLED" --key "$KEY"
cmp -s "${SCRAMBLED%.h264}.mif" "${H264%.h264}.mif" || fail "the scrambled recording's index differs"

# frames: every record once, slices by --from/--count.
expect_status 0 "frames aac" "$TOOL" frames "$WORK/aac/10_00_00_1004_1.aac"
cp "$WORK/out" "$WORK/all"
packets=$(ffprobe -v error -show_entries packet=pos -of csv=p=0 "$WORK/aac/10_00_00_1004_1.aac" | wc -l)
[ "$(wc -l <"$WORK/all")" = $((packets + 1)) ] || fail "frames lists one line per ADTS frame plus the end record"
python3 - "$WORK/all" "$WORK/aac/10_00_00_1004_1.aac" <<'PY' || fail "frames lines"
import sys
lines = [l.split() for l in open(sys.argv[1])]
size = len(open(sys.argv[2], 'rb').read())
for i, (n, t, off, sz, ts) in enumerate(lines[:-1]):
    assert int(n) == i and t == "2" and int(ts) == i * 21333, (i, n, t, ts)
    assert int(off) + int(sz) == int(lines[i + 1][2]), i
assert lines[-1][1] == "8" and int(lines[-1][2]) == size, lines[-1]
PY
expect_status 0 "frames --from --count" "$TOOL" frames "$WORK/aac/10_00_00_1004_1.aac" --from 5 --count 3
sed -n 6,8p "$WORK/all" | cmp -s - "$WORK/out" || fail "--from 5 --count 3 gives records 5 to 7"
expect_status 1 "frames beyond the index" "$TOOL" frames "$WORK/aac/10_00_00_1004_1.aac" --from 100000

# Camera-like streams: after index, info counts the pictures ffprobe decodes and gives the
# length from the index; the end time is the starting time plus that length.
cp -r "$FIX/camera" "$WORK/camera"
while read -r kind rate period pictures; do
  m=$WORK/camera/$kind.h264
  expect_status 0 "index $kind" "$TOOL" index "$m"
  expect_status 0 "info $kind" "$TOOL" info "$m" --json
  python3 - "$WORK/out" "$pictures" "$period" <<'PY' || fail "info after index on $kind"
import datetime, json, sys
d = json.load(open(sys.argv[1]))
pictures, period = int(sys.argv[2]), int(sys.argv[3])
assert d["pictures"] == pictures, (d["pictures"], pictures)
ms = pictures * period // 1000
assert d["length"] == "%02d:%02d:%02d.%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000), d["length"]
start = datetime.datetime.strptime(d["starting time"], "%Y/%m/%d %H:%M:%S")
end = datetime.datetime.strptime(d["end time"], "%Y/%m/%d %H:%M:%S")
assert end == start + datetime.timedelta(seconds=ms // 1000), (start, end, d["length"])
assert d["duration"] == ms // 1000, d["duration"]
PY
done <"$FIX/camera/streams.txt"

if [ "$failures" != 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all quillon-tool recording checks passed"
