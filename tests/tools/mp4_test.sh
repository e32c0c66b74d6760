#!/bin/bash
# quillon-tool export-mp4 on real recordings: the MP4's pictures against the source's (ffmpeg
# framemd5, picture for picture), the streams, durations and time stamps ffprobe reads (a
# B-frame stream included), the audio's sample count, the metadata, sections that start on a
# key picture and their manifests, and failures that leave nothing behind.
# usage: mp4_test.sh QUILLON_TOOL FIXTURE_DIR FIXTURE_SCRIPTS_DIR
set -u
TOOL=$1
FIX=$2
SCRIPTS=$3
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
T=$WORK/scratch  # the script's own files, outside what the failure cases compare
mkdir -p "$T"
export XDG_CACHE_HOME=$WORK/cache
failures=0
KEY=$(cat "$FIX/key.txt")

source "$(dirname "$0")/media_checks.sh"
probe() { ffprobe -v error "${@:2}" -of default=nw=1:nk=1 "$1" 2>/dev/null; }
stream_count() { probe "$1" -select_streams "$2" -show_entries stream=index | wc -l; }
# Decoded audio samples of a file's first audio stream.
audio_samples() {
  ffmpeg -nostdin -v error -i "$1" -map 0:a -f s16le -ac 1 - 2>/dev/null | wc -c | awk '{print int($1 / 2)}'
}
export_ok() {  # description MEDIA OUT [ARGS...]
  local what=$1 media=$2 out=$3
  shift 3
  if ! "$TOOL" export-mp4 "$media" -o "$out" "$@" >"$T/out" 2>"$T/err"; then
    fail "$what: export failed: $(head -c 300 "$T/err")"
    return 1
  fi
  [ -s "$out" ] || fail "$what: no MP4"
  [ -s "$out.manifest.json" ] || fail "$what: no manifest"
  return 0
}
json() { python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print(eval(sys.argv[2]))" "$@"; }

for f in h264_704 h264_scrambled flv flv_scrambled camera; do cp -r "$FIX/$f" "$WORK/$f"; done
H264=$WORK/h264_704/10_00_00_1001_1.h264
FLV=$WORK/flv/10_00_00_1003_1.flv

# ---- Whole recordings: the pictures, one video stream, audio only where the source has it.
mkdir -p "$WORK/mp4"
for pair in "h264:$H264:0" "flv:$FLV:1" "camera:$WORK/camera/camera.h264:0" \
  "bframes:$WORK/camera/bframes.h264:0" "slices4:$WORK/camera/slices4.h264:0" \
  "mbaff:$WORK/camera/mbaff.h264:0" "parameter_set_ids:$WORK/camera/parameter_set_ids.h264:0" \
  "fps30:$WORK/camera/fps30.h264:0"; do
  IFS=: read -r name media audio <<<"$pair"
  out=$WORK/mp4/$name.mp4
  export_ok "$name" "$media" "$out" || continue
  same_pictures "$name" "$media" "$out"
  [ "$(stream_count "$out" v)" = 1 ] || fail "$name: $(stream_count "$out" v) video streams"
  [ "$(stream_count "$out" a)" = "$audio" ] || fail "$name: $(stream_count "$out" a) audio streams, expected $audio"
  [ "$(probe "$out" -show_entries format=format_name | head -1)" = "mov,mp4,m4a,3gp,3g2,mj2" ] ||
    fail "$name: not read as MP4"
done

# ---- Durations and time stamps: every picture one period apart in showing order, the length
# within one picture of the source's picture count at the described rate.
for pair in bframes:25 fps30:30 camera:25; do
  name=${pair%%:*} fps=${pair##*:}
  out=$WORK/mp4/$name.mp4
  [ -s "$out" ] || continue
  n=$(pictures "$WORK/camera/$name.h264" | wc -l)
  probe "$out" -select_streams v -show_entries packet=pts_time >"$T/pts"
  python3 - "$T/pts" "$n" "$fps" "$name" <<'EOF' || fail "$name: time stamps"
import sys
pts = sorted(float(x) for x in open(sys.argv[1]).read().split())
n, fps, name = int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
ok = len(pts) == n and all(abs((b - a) - 1 / fps) < 0.0015 for a, b in zip(pts, pts[1:]))
if not ok:
    print(f"{name}: {len(pts)} pictures of {n}, steps {sorted(set(round(b - a, 4) for a, b in zip(pts, pts[1:])))}")
sys.exit(0 if ok else 1)
EOF
  d=$(probe "$out" -select_streams v -show_entries stream=duration)
  python3 -c "import sys; sys.exit(0 if abs(float('$d') - $n / $fps) <= 1 / $fps + 1e-6 else 1)" ||
    fail "$name: video duration $d for $n pictures at $fps"
done
# B-frames: showing order differs from decoding order, and the MP4 says so.
if [ -s "$WORK/mp4/bframes.mp4" ]; then
  probe "$WORK/mp4/bframes.mp4" -select_streams v -show_entries packet=pts >"$T/bpts"
  sort -n "$T/bpts" | cmp -s - "$T/bpts" && fail "bframes: the packets are in showing order (no reordering)"
fi

# ---- Metadata: creation time = the starting time, device ID, the source's SHA-256.
out=$WORK/mp4/h264.mp4
if [ -s "$out" ]; then
  tags=$(probe "$out" -show_entries format_tags=creation_time,device_id,source_sha256)
  grep -qx '2026-03-15T10:00:00.000000Z' <<<"$tags" || fail "metadata: creation_time missing ($tags)"
  grep -qx '1001' <<<"$tags" || fail "metadata: device_id missing ($tags)"
  grep -qx "$(sha256sum "$H264" | cut -d' ' -f1)" <<<"$tags" || fail "metadata: source_sha256 missing ($tags)"
  [ "$(json "$out.manifest.json" 'd["operation"]')" = mp4-export ] || fail "manifest: operation"
  [ "$(json "$out.manifest.json" 'd["output"]["sha256"]')" = "$(sha256sum "$out" | cut -d' ' -f1)" ] ||
    fail "manifest: output digest"
  [ "$(json "$out.manifest.json" 'd["pictures"]["written"]["end"]')" = 75 ] || fail "manifest: pictures written"
  "$TOOL" check-export "$out" >"$T/check" 2>&1 || fail "check-export of the MP4: $(head -c 300 "$T/check")"
fi

# The mixed FLV: the video's length within one picture of the source's.
if [ -s "$WORK/mp4/flv.mp4" ]; then
  probe "$FLV" -select_streams v -show_entries packet=pts_time | sort -n >"$T/flvpts"
  want=$(awk 'NR == 1 {first = $1} {last = $1} END {printf "%.3f", last - first + 0.04}' "$T/flvpts")
  got=$(probe "$WORK/mp4/flv.mp4" -select_streams v -show_entries stream=duration)
  python3 -c "import sys; sys.exit(0 if abs(float('$got') - float('$want')) <= 0.04 + 1e-6 else 1)" ||
    fail "flv: video duration $got, the source's $want"
fi

# ---- Audio: the FLV's audio decodes to as many samples as the source's, within one AAC frame.
if [ -s "$WORK/mp4/flv.mp4" ]; then
  want=$(audio_samples "$FLV") got=$(audio_samples "$WORK/mp4/flv.mp4")
  [ "$want" -gt 0 ] && [ $((want - got)) -le 1024 ] && [ $((got - want)) -le 1024 ] ||
    fail "flv audio: $got samples, source $want"
fi
# An H.264 stream with an ".aac" beside it and an audio channel in its description.
mkdir -p "$WORK/withaac"
cp "$H264" "$WORK/withaac/10_00_00_1001_1.h264"
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=3:sample_rate=48000" -c:a aac -b:a 64k \
  -f adts "$WORK/withaac/10_00_00_1001_1.aac"
python3 -c "import sys; sys.path.insert(0, sys.argv[1]); import make_fixtures as m; \
m.write_mfd(sys.argv[2], 1001, '2026/03/15 10:00:00', '.h264', 'Video File', video=(704, 576, 25), audio=(48000, 1))" \
  "$SCRIPTS" "$WORK/withaac/10_00_00_1001_1.mfd"
out=$WORK/mp4/withaac.mp4
if export_ok "h264 with aac" "$WORK/withaac/10_00_00_1001_1.h264" "$out"; then
  same_pictures "h264 with aac" "$H264" "$out"
  [ "$(stream_count "$out" a)" = 1 ] || fail "h264 with aac: no audio stream"
  want=$(audio_samples "$WORK/withaac/10_00_00_1001_1.aac") got=$(audio_samples "$out")
  [ "$want" -gt 0 ] && [ $((want - got)) -le 1024 ] && [ $((got - want)) -le 1024 ] ||
    fail "h264 with aac: $got samples, source $want"
fi
# Without an audio channel in the description the ".aac" is not taken.
cp "$WORK/h264_704/10_00_00_1001_1.mfd" "$WORK/withaac/10_00_00_1001_1.mfd"
rm -f "$WORK/withaac/10_00_00_1001_1.mif"
if export_ok "h264, aac undescribed" "$WORK/withaac/10_00_00_1001_1.h264" "$WORK/mp4/noaac.mp4"; then
  [ "$(stream_count "$WORK/mp4/noaac.mp4" a)" = 0 ] || fail "h264, aac undescribed: an audio stream was added"
fi

# ---- Scrambled recordings, unscrambled through the key.
for pair in "h264_scrambled/10_00_00_1001_1.h264:$H264" "flv_scrambled/10_00_00_1003_1.flv:$FLV"; do
  rec=$WORK/${pair%%:*} plain=${pair##*:}
  out=$WORK/mp4/scrambled_$(basename "$rec").mp4
  export_ok "scrambled $rec" "$rec" "$out" --key "$KEY" && same_pictures "scrambled $rec" "$plain" "$out"
done

# ---- Sections: a start on no key picture moves to the key picture before it (every 25th in
# the camera stream); the pictures written are the source's, the manifest names both ranges.
CAM=$WORK/camera/camera.h264
pictures "$CAM" >"$T/cam_all"
for case in "30 60 25" "25 50 25" "0 10 0" "99 100 75" "74 76 50"; do
  read -r start end first <<<"$case"
  out=$WORK/mp4/section_${start}_$end.mp4
  export_ok "section $start..$end" "$CAM" "$out" --start "$start" --end "$end" || continue
  sed -n "$((first + 1)),${end}p" "$T/cam_all" >"$T/want"
  pictures "$out" >"$T/got"
  cmp -s "$T/want" "$T/got" || fail "section $start..$end: pictures differ ($(wc -l <"$T/got") of $(wc -l <"$T/want"))"
  m=$out.manifest.json
  got=$(json "$m" '(d["pictures"]["asked"]["first"], d["pictures"]["asked"]["end"], d["pictures"]["written"]["first"], d["pictures"]["written"]["end"])')
  [ "$got" = "($start, $end, $first, $end)" ] || fail "section $start..$end: manifest pictures $got"
  if [ "$first" != "$start" ]; then grep -q "key picture $first" "$T/out" || fail "section $start..$end: no note of the move"; fi
done
# A section of the FLV: its audio follows the pictures written.
out=$WORK/mp4/flv_section.mp4
if export_ok "flv section" "$FLV" "$out" --start 0 --end 25; then
  [ "$(pictures "$out" | wc -l)" = 25 ] || fail "flv section: $(pictures "$out" | wc -l) pictures"
  got=$(audio_samples "$out")
  [ "$got" -ge $((48000 - 2048)) ] && [ "$got" -le $((48000 + 2048)) ] || fail "flv section: $got audio samples for 1 s"
fi

# ---- Failures: exit status, a message, and nothing written beside the evidence or as output.
before=$(cd "$WORK" && find . -path ./scratch -prune -o -type f -print | sort)
check_fail() {  # description STATUS PATTERN ARGS...
  local what=$1 want=$2 pattern=$3
  shift 3
  "$TOOL" export-mp4 "$@" >"$T/fout" 2>"$T/ferr"
  local got=$?
  [ "$got" = "$want" ] || fail "$what: exit $got, expected $want"
  grep -qE -- "$pattern" "$T/ferr" || fail "$what: message '$(head -c 200 "$T/ferr")'"
    local after
  after=$(cd "$WORK" && find . -path ./scratch -prune -o -type f -print | sort)
  [ "$after" = "$before" ] || fail "$what: files were left: $(diff <(echo "$before") <(echo "$after") | head -5)"
}
check_fail "missing media" 1 "." "$WORK/none.h264" -o "$WORK/mp4/x.mp4"
check_fail "section past the end" 1 "no picture" "$CAM" -o "$WORK/mp4/x.mp4" --start 100 --end 120
check_fail "wrong key" 1 "key" "$WORK/h264_scrambled/10_00_00_1001_1.h264" -o "$WORK/mp4/x.mp4" --key wrongkey
check_fail "folder not there" 1 "." "$H264" -o "$WORK/nofolder/x.mp4"
check_fail "start without end" 2 "go together" "$H264" -o "$WORK/mp4/x.mp4" --start 3
check_fail "end before start" 2 "after" "$H264" -o "$WORK/mp4/x.mp4" --start 5 --end 5
check_fail "no output" 2 "-o" "$H264"
check_fail "negative start" 2 "picture number" "$H264" -o "$WORK/mp4/x.mp4" --start -1 --end 5
mkdir -p "$WORK/aaconly" && cp "$FIX/aac/"* "$WORK/aaconly/"
before=$(cd "$WORK" && find . -path ./scratch -prune -o -type f -print | sort)
check_fail "audio-only recording" 1 "H.264 and FLV" "$(ls "$WORK"/aaconly/*.aac)" -o "$WORK/mp4/x.mp4"
# An existing output stays whole when an export over it fails.
echo "keep" >"$WORK/mp4/keep.mp4"
before=$(cd "$WORK" && find . -path ./scratch -prune -o -type f -print | sort)
check_fail "over an existing file" 1 "no picture" "$CAM" -o "$WORK/mp4/keep.mp4" --start 100 --end 120
[ "$(cat "$WORK/mp4/keep.mp4")" = keep ] || fail "over an existing file: it was changed"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all export-mp4 checks passed"
