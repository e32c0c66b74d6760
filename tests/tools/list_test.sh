#!/bin/bash
# quillon-tool list on a folder of fixture recordings of three devices: grouping and order,
# times, lengths, picture counts, scrambling, signature verdicts (accepted, rejected after a
# change, failed without a signature), gaps, --device, the text form, and that nothing is
# written. usage: list_test.sh QUILLON_TOOL FIXTURE_DIR FIXTURE_SCRIPTS_DIR TOOLS_TEST_DIR
set -u
TOOL=$1
FIX=$2
SCRIPTS=$3
HERE=$4
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_CACHE_HOME=$WORK/cache
failures=0
KEY=$(cat "$FIX/key.txt")
PRIVATE=$(tr -d '\r\n' <"$HERE/keys/demo-private-key.txt")
T=$WORK
source "$(dirname "$0")/media_checks.sh"

D=$WORK/folder
mkdir -p "$D"
# recording NAME DEVICE START SOURCE: a copy of a series recording (2 s, 50 pictures, with
# its ".mif") under a new name and starting time.
recording() {
  local name=$1 device=$2 start=$3 source=$FIX/series/10_00_00_1005_1
  cp "$source.h264" "$D/$name.h264"
  cp "$source.mif" "$D/$name.mif"
  python3 -c "import sys; sys.path.insert(0, sys.argv[1]); import make_fixtures as m; \
m.write_mfd(sys.argv[2], int(sys.argv[3]), sys.argv[4], '.h264', 'Video File', video=(352, 288, 25))" \
    "$SCRIPTS" "$D/$name.mfd" "$device" "2026/03/15 $start"
}
recording 10_00_00_1005_1 1005 10:00:00
recording 10_00_02_1005_1 1005 10:00:02
recording 10_00_10_1005_1 1005 10:00:10
recording 10_00_01_1006_1 1006 10:00:01
cp "$FIX/h264_scrambled/"10_00_00_1001_1.* "$D/"
for m in 10_00_00_1005_1 10_00_02_1005_1 10_00_01_1006_1; do
  "$TOOL" sign "$D/$m.h264" --private "$PRIVATE" >/dev/null || fail "sign $m"
done
"$TOOL" sign "$D/10_00_00_1001_1.h264" --private "$PRIVATE" --key "$KEY" >/dev/null || fail "sign the scrambled one"
# A changed byte after signing: rejected.
printf '\x55' | dd of="$D/10_00_01_1006_1.h264" bs=1 seek=2000 conv=notrunc status=none

before=$(cd "$D" && find . -type f -exec md5sum {} + | sort)
"$TOOL" list "$D" --json --key "$KEY" >"$WORK/all.json" 2>"$WORK/err" || fail "list --json: $(cat "$WORK/err")"
"$TOOL" list "$D" --device 1005 --json >"$WORK/one.json" 2>"$WORK/err" || fail "list --device: $(cat "$WORK/err")"
"$TOOL" list "$D" --key "$KEY" >"$WORK/all.txt" 2>"$WORK/err" || fail "list: $(cat "$WORK/err")"
[ "$(cd "$D" && find . -type f -exec md5sum {} + | sort)" = "$before" ] || fail "list wrote or changed files in the folder"

python3 - "$WORK/all.json" "$WORK/one.json" <<'EOF' || fail "list --json content"
import json, os, sys
every, one = (json.load(open(p)) for p in sys.argv[1:3])
problems = []
def expect(what, got, want):
    if got != want:
        problems.append(f"{what}: {got!r}, expected {want!r}")
expect("devices", [d["device_id"] for d in every["devices"]], [1001, 1005, 1006])
expect("--device", [d["device_id"] for d in one["devices"]], [1005])
dev = {d["device_id"]: d for d in every["devices"]}
r = dev[1005]["recordings"]
expect("1005 order", [os.path.basename(x["media"]) for x in r],
       ["10_00_00_1005_1.h264", "10_00_02_1005_1.h264", "10_00_10_1005_1.h264"])
expect("1005 starts", [x["start"] for x in r],
       ["2026/03/15 10:00:00.000", "2026/03/15 10:00:02.000", "2026/03/15 10:00:10.000"])
expect("1005 ends", [x["end"] for x in r],
       ["2026/03/15 10:00:02.000", "2026/03/15 10:00:04.000", "2026/03/15 10:00:12.000"])
expect("1005 lengths", [x["length_ms"] for x in r], [2000] * 3)
expect("1005 pictures", [x["pictures"] for x in r], [50] * 3)
expect("1005 verdicts", [x["signature"] for x in r], ["accepted", "accepted", "failed"])
expect("1005 scrambled", [x["scrambled"] for x in r], [False] * 3)
expect("1005 gaps", [(os.path.basename(g["after"]), g["gap_ms"], g["from"], g["to"]) for g in dev[1005]["gaps"]],
       [("10_00_02_1005_1.h264", 6000, "2026/03/15 10:00:04.000", "2026/03/15 10:00:10.000")])
expect("--device agrees", one["devices"][0], dev[1005])
expect("1006 verdict", [x["signature"] for x in dev[1006]["recordings"]], ["rejected"])
s = dev[1001]["recordings"]
# No index beside it and none is built by listing: pictures, length and end are unknown.
expect("1001 scrambled", [(x["scrambled"], x["signature"], x["start"], x["pictures"], x["length_ms"], x["end"]) for x in s],
       [(True, "accepted", "2026/03/15 10:00:00.000", None, None, None)])
if problems:
    print("\n".join(problems))
    sys.exit(1)
EOF
grep -q "gap of 6.000 s" "$WORK/all.txt" || fail "text: no gap line ($(cat "$WORK/all.txt"))"
grep -q "^Device 1005: 3 recordings" "$WORK/all.txt" || fail "text: no device line"
grep -q "scrambled  signature accepted" "$WORK/all.txt" || fail "text: the scrambled recording"

# Bad usage and a folder that is not there.
"$TOOL" list >/dev/null 2>&1; [ $? = 2 ] || fail "no folder: not exit 2"
"$TOOL" list "$D" --device x >/dev/null 2>&1; [ $? = 2 ] || fail "--device x: not exit 2"
"$TOOL" list "$D" "$D" >/dev/null 2>&1; [ $? = 2 ] || fail "two folders: not exit 2"
"$TOOL" list "$WORK/none" >/dev/null 2>"$WORK/err"; [ $? = 1 ] && grep -q "cannot be read" "$WORK/err" ||
  fail "missing folder: $(cat "$WORK/err")"
mkdir -p "$WORK/emptyfolder"
"$TOOL" list "$WORK/emptyfolder" --json >"$WORK/empty.json" || fail "empty folder: failed"
python3 -c "import json,sys; sys.exit(0 if json.load(open(sys.argv[1]))['devices'] == [] else 1)" "$WORK/empty.json" ||
  fail "empty folder: devices listed"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all list checks passed"
