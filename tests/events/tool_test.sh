#!/usr/bin/env bash
# quillon-tool events on the fixture recordings: the lines of the chosen log, only the
# recording's device, the texts the pane shows; --json parses; bad usage exits 2.
set -euo pipefail
tool=$1
fixtures=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$("$tool" events "$fixtures/series/10_00_00_1005_1.h264")
expected=$(printf '%s\n' \
  $'1\t2026/03/15 10:00:01\tDevice Connected\t1005\t0\t\tfirst recording' \
  $'2\t2026/03/15 10:00:02\tZone Entry\t1005\t4\t\t' \
  $'3\t2026/03/15 10:00:03\tVideo Signal State\t1005\t1\tSignal Lost\t' \
  $'5\t2026/03/15 10:00:05\tMinimal Partial Battery Power Change\t1005\t0\t45.7%\t' \
  $'6\t2026/03/15 10:00:09\tUser Event\t1005\t0\tafter the recordings\t')
[ "$out" = "$expected" ] || fail "device 1005 lines differ:"$'\n'"$out"

# JSON: one object per event, all of device 77, the count the fixture script expects.
"$tool" events "$fixtures/event_logs/10_00_00_77_1.h264" --json | python3 -c '
import json, sys
events = json.load(sys.stdin)
manifest = json.load(open(sys.argv[1]))
want = manifest["event_logs"]["files"]["DeviceEvents_77.txt"]["devices"]["77"]
assert len(events) == want, (len(events), want)
assert all(e["device"] == "77" for e in events)
assert events[19]["value"] == "12.5%", events[19]
assert events[22]["value"] == "Kamera Süd 北 & <Tor>", events[22]
assert [e["sequence"] for e in events[:3]] == [1, 2, 3]
' "$fixtures/event_logs/events.json" || fail "json output"

# A recording without a description: no device, no events, success.
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cp "$fixtures/series/DeviceEvents_1005.txt" "$tmp/"
[ -z "$("$tool" events "$tmp/10_00_00_1005_1.h264")" ] || fail "events without a description"
[ "$("$tool" events "$tmp/10_00_00_1005_1.h264" --json)" = "[]" ] || fail "empty json"

set +e
"$tool" events >/dev/null 2>&1; [ $? -eq 2 ] || fail "no media: exit 2"
"$tool" events "$tmp/nodot" >/dev/null 2>&1; [ $? -eq 1 ] || fail "bad file name: exit 1"
set -e
echo "events tool: ok"
