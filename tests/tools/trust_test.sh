#!/bin/bash
# quillon-tool on wrong keys, malformed keys and arguments, sections up to the end, failed
# exports and media with nothing to export: for each case the exit status, the message, and
# the files present afterwards (nothing written beside the evidence, no partial output, an
# overwritten file intact until the new one is whole). Exports are compared with the source
# by the pictures ffmpeg decodes. usage: trust_test.sh QUILLON_TOOL FIXTURE_DIR
set -u
TOOL=$1
FIX=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_CACHE_HOME=$WORK/cache
failures=0
KEY=$(cat "$FIX/key.txt")
T=$WORK
source "$(dirname "$0")/media_checks.sh"

# run STATUS MESSAGE-PATTERN DESCRIPTION COMMAND...: the exit status, and the pattern
# (grep -E) in what the command printed on standard error (empty pattern: not checked).
run() {
  local want=$1 pattern=$2 what=$3
  shift 3
  "$@" >"$WORK/out" 2>"$WORK/err"
  local got=$?
  [ "$got" = "$want" ] || fail "$what: exit $got, expected $want ($(head -c 300 "$WORK/err"))"
  if [ -n "$pattern" ] && ! grep -qE -- "$pattern" "$WORK/err"; then
    fail "$what: message '$(head -c 300 "$WORK/err")' does not match '$pattern'"
  fi
}
# The names and contents of a folder's files (recursively), to compare before and after.
snapshot() { (cd "$1" && find . -type f -exec md5sum {} + | sort); }
for f in h264_704 h264_scrambled flv flv_scrambled aac aac_scrambled; do cp -r "$FIX/$f" "$WORK/$f"; done

# ---- A wrong key never poisons a recording; the right key afterwards gives the full index.
wrong_keys=("Schlüssal€密" "Schlüssel€寶" "zz" "schlüssel€密" "Schlüssel€密x")
for pair in h264_scrambled/10_00_00_1001_1.h264:h264_704 flv_scrambled/10_00_00_1003_1.flv:flv \
  aac_scrambled/10_00_00_1004_1.aac:aac; do
  rec=${pair%%:*}
  media=$WORK/$rec
  folder=$(dirname "$media")
  plain=$WORK/${pair##*:}/$(basename "$media")
  before=$(snapshot "$folder")
  for k in "${wrong_keys[@]}"; do
    for command in index frames; do
      run 1 "^$command: the key does not unscramble this recording$" "$command $rec with the wrong key $k" \
        "$TOOL" "$command" "$media" --key "$k"
    done
    run 1 "the key does not unscramble this recording" "extract $rec with the wrong key $k" \
      "$TOOL" extract "$media" --start 0 --end 2 -o "$WORK/wrong.out" --key "$k"
    [ ! -e "$WORK/wrong.out" ] || fail "extract with a wrong key wrote its output"
  done
  [ "$before" = "$(snapshot "$folder")" ] || fail "$rec: a wrong key wrote beside the evidence: $(ls "$folder")"
  [ -z "$(ls -A "$XDG_CACHE_HOME" 2>/dev/null)" ] || [ -z "$(find "$XDG_CACHE_HOME" -type f)" ] ||
    fail "$rec: a wrong key wrote to the cache folder"
  run 0 "" "index $rec with the right key" "$TOOL" index "$media" --key "$KEY"
  run 0 "" "index of the plain $rec" "$TOOL" index "$plain"
  cmp -s "${media%.*}.mif" "${plain%.*}.mif" || fail "$rec: the right key after wrong ones gives another index"
done

# ---- Strict hexadecimal keys: usage errors naming the argument, nothing written.
PRIVATE=$(tr -d '\r\n' <"$(dirname "$0")/keys/demo-private-key.txt")
H264=$WORK/h264_704/10_00_00_1001_1.h264
run 0 "" "sign with a good private key" "$TOOL" sign "$H264" --private "$PRIVATE"
cp "${H264%.h264}.sig" "$WORK/good.sig"
PUBLIC=$("$TOOL" keygen | sed -n 's/^public: //p')
bad_private=("2DAB${PRIVATE:4:10}O${PRIVATE:15}" "zz" "${PRIVATE:0:20}-${PRIVATE:20}" " $PRIVATE" "0x$PRIVATE"
  "" "0" "$(printf 'F%.0s' {1..65})" "${PRIVATE}g")
for k in "${bad_private[@]}"; do
  run 2 "^sign: --private " "sign --private '$k'" "$TOOL" sign "$H264" --private "$k"
  cmp -s "${H264%.h264}.sig" "$WORK/good.sig" || fail "sign --private '$k' replaced the good signature"
done
bad_sig_keys=("${PUBLIC:0:10}O${PUBLIC:11}" "${PUBLIC:0:63}" "${PUBLIC}0" "zz" "${PUBLIC:0:30}-${PUBLIC:31}")
for k in "${bad_sig_keys[@]}"; do
  run 2 "^verify: --sig-key " "verify --sig-key '$k'" "$TOOL" verify "$H264" --sig-key "$k"
  grep -q "Signature" "$WORK/out" && fail "verify --sig-key '$k' gave a verdict on the media"
  run 2 "^verify: --sig-key " "verify --json --sig-key '$k'" "$TOOL" verify --json "$H264" --sig-key "$k"
done
run 1 "" "verify with another well-formed key rejects" "$TOOL" verify "$H264" --sig-key "$PUBLIC"
grep -qx "Signature Rejected (BAD)" "$WORK/out" || fail "a well-formed foreign key gives the verdict BAD"

# ---- One strict parser: unknown options, repeated options, "--" before a file named "-...".
mkdir "$WORK/dash"
cp "$H264" "$WORK/dash/-rec.h264"
cp "${H264%.h264}.mfd" "$WORK/dash/-rec.mfd"
for c in check check-export events export-flv extract frames index info sign verify; do
  run 2 "^$c: unknown option --nonsense" "$c with an unknown option" "$TOOL" "$c" "$H264" --nonsense
  run 0 "" "$c --help" "$TOOL" "$c" --help
  grep -q "usage: quillon-tool $c" "$WORK/out" || fail "$c --help prints its usage"
done
# Every option a command's parser takes is named in its --help.
while read -r c options; do
  "$TOOL" "$c" --help >"$WORK/out" 2>&1 || fail "$c --help"
  for o in $options; do
    grep -qe "$o\b" "$WORK/out" || fail "$c --help does not mention $o"
  done
done <<'OPTIONS'
check --key
check-export --key --source
events --json
export-flv -o --key
export-mp4 -o --key --start --end
extract --start --end -o --key
frames --key --from --count
index --key
info --json
list --device --key --sig-key --jobs --json
picture-hashes --key --json
sign --private --key
verify --key --sig-key --dir --jobs --json
OPTIONS
run 2 "^keygen: too many arguments" "keygen with an argument" "$TOOL" keygen extra
run 2 "^index: option --key is given twice" "index with --key twice" "$TOOL" index "$H264" --key a --key b
run 2 "^index: option --key needs a value" "index --key without a value" "$TOOL" index "$H264" --key
run 2 "^index: only one MEDIA" "index with two media" "$TOOL" index "$H264" "$H264"
(cd "$WORK/dash" && run 2 "unknown option -rec.h264" "a file named -rec.h264 without --" "$TOOL" index -rec.h264)
(cd "$WORK/dash" && run 0 "" "index -- -rec.h264" "$TOOL" index -- -rec.h264)
grep -qx "index: -rec.mif" "$WORK/out" || fail "index -- -rec.h264 names its index: $(cat "$WORK/out")"
(cd "$WORK/dash" && run 0 "" "info --json -- -rec.h264" "$TOOL" info --json -- -rec.h264)
(cd "$WORK/dash" && run 0 "" "frames -- -rec.h264 --count 1" "$TOOL" frames --count 1 -- -rec.h264)
[ "$(wc -l <"$WORK/out")" = 1 ] || fail "frames --count 1 -- -rec.h264 lists one record"
(cd "$WORK/dash" && run 0 "" "extract -- -rec.h264" "$TOOL" extract --start 0 --end 5 -o -cut.h264 -- -rec.h264)
[ -s "$WORK/dash/-cut.h264" ] || fail "extract -- -rec.h264 wrote -cut.h264"
run 0 "" "a --help after -- is a file name" "$TOOL" info -- "$H264"

# ---- Sections: the end mark may equal the frame count; a failure leaves nothing.
for rec in h264_704/10_00_00_1001_1.h264 flv/10_00_00_1003_1.flv aac/10_00_00_1004_1.aac; do
  media=$WORK/$rec
  "$TOOL" index "$media" >"$WORK/out" 2>&1
  count=$(sed -n 's/^frames: //p' "$WORK/out")
  out=$WORK/section.${rec##*.}
  run 0 "" "extract $rec --end $count (the frame count)" "$TOOL" extract "$media" --start 0 --end "$count" -o "$out"
  grep -qx "Section Extraction Complete" "$WORK/out" || fail "extract $rec to the end says it is complete"
  [ -s "$out.manifest.json" ] || fail "extract $rec to the end wrote its manifest"
  case $rec in
    aac*) cmp -s "$media" "$out" || fail "the whole AAC section equals the recording" ;;
    *) same_pictures "section of $rec up to the frame count" "$media" "$out" ;;
  esac
  rm -f "$out" "$out.manifest.json"
done
# A mark inside a picture (the second slice of four) moves to the picture's start: said on
# standard output, and the section holds the whole pictures.
cp -r "$FIX/camera" "$WORK/camera"
SLICES=$WORK/camera/slices4.h264
"$TOOL" frames "$SLICES" --count 20 >"$WORK/records"
second=$(awk '$5 != 0 {print $1; exit}' "$WORK/records")  # the first record of picture 2
run 0 "" "extract with marks inside pictures" "$TOOL" extract "$SLICES" --start 1 --end $((second + 1)) -o "$WORK/slices.h264"
grep -qx "Start point 1 lies inside picture 1; moved to its start, frame 0." "$WORK/out" ||
  fail "extract says the start mark moved: $(cat "$WORK/out")"
grep -qx "End point $((second + 1)) lies inside picture 2; moved to its start, frame $second." "$WORK/out" ||
  fail "extract says the end mark moved: $(cat "$WORK/out")"
[ "$(pictures "$WORK/slices.h264")" = "$(pictures "$SLICES" | head -1)" ] ||
  fail "the moved section holds exactly the first picture"
run 1 "^End point not after start point$" "both marks inside one picture" \
  "$TOOL" extract "$SLICES" --start 1 --end 2 -o "$WORK/none.h264"
[ ! -e "$WORK/none.h264" ] || fail "a section inside one picture wrote a file"

# A failed extraction leaves an existing target as it was and writes nothing else.
echo "an earlier export" >"$WORK/keep.h264"
cp "$WORK/keep.h264" "$WORK/keep.orig"
before=$(snapshot "$WORK/h264_704")
run 1 "^End point out of range$" "extract past the frame count" "$TOOL" extract "$H264" --start 0 --end 100000 -o "$WORK/keep.h264"
cmp -s "$WORK/keep.h264" "$WORK/keep.orig" || fail "a refused extraction touched the existing target"
# A media file cut short behind its index: the copy fails half way.
mkdir "$WORK/cut" && cp "$WORK/h264_704/"10_00_00_1001_1.{h264,mfd,mif,header} "$WORK/cut/"
truncate -s 200000 "$WORK/cut/10_00_00_1001_1.h264"
run 1 "^Section Extraction Failed$" "extract from a media file cut short" \
  "$TOOL" extract "$WORK/cut/10_00_00_1001_1.h264" --start 0 --end 70 -o "$WORK/keep.h264"
cmp -s "$WORK/keep.h264" "$WORK/keep.orig" || fail "a failed extraction replaced the existing target"
[ ! -e "$WORK/keep.h264.manifest.json" ] || fail "a failed extraction wrote a manifest"
ls "$WORK" | grep -q partial && fail "a failed extraction left a temporary file: $(ls "$WORK")"
[ "$before" = "$(snapshot "$WORK/h264_704")" ] || fail "extraction wrote beside the evidence"

# ---- FLV export: the pictures of the source; replacing a file only with a whole new one.
cp "$WORK/keep.orig" "$WORK/keep.flv"
run 0 "" "export-flv" "$TOOL" export-flv "$H264" -o "$WORK/keep.flv"
same_pictures "export-flv" "$H264" "$WORK/keep.flv"
[ -s "$WORK/keep.flv.manifest.json" ] || fail "export-flv wrote its manifest"
run 0 "" "export-flv of a scrambled recording" "$TOOL" export-flv "$WORK/h264_scrambled/10_00_00_1001_1.h264" \
  -o "$WORK/unscrambled.flv" --key "$KEY"
same_pictures "export-flv of a scrambled recording" "$H264" "$WORK/unscrambled.flv"
run 1 "the key does not unscramble this recording" "export-flv with a wrong key" \
  "$TOOL" export-flv "$WORK/h264_scrambled/10_00_00_1001_1.h264" -o "$WORK/wrong.flv" --key zz
[ ! -e "$WORK/wrong.flv" ] && [ ! -e "$WORK/wrong.flv.manifest.json" ] || fail "export-flv with a wrong key wrote"

# ---- Media with nothing to export: a message, exit 1, no file. The parameter sets alone
# (no picture), an empty file, random bytes.
mkdir "$WORK/nothing"
python3 - "$H264" "$WORK/nothing" <<'PY'
import sys, os, random
data = open(sys.argv[1], 'rb').read()
first_slice = next(i for i in range(len(data) - 4) if data[i:i + 3] == b'\0\0\1' and data[i + 3] & 0x1F in (1, 5))
cases = {'params': data[:first_slice - 1], 'empty': b'', 'random': random.Random(7).randbytes(50000)}
for name, content in cases.items():
    open(os.path.join(sys.argv[2], name + '.h264'), 'wb').write(content)
PY
before=$(snapshot "$WORK/nothing")
for name in params empty random; do
  media=$WORK/nothing/$name.h264
  run 1 "." "export-flv of $name" "$TOOL" export-flv "$media" -o "$WORK/nothing-$name.flv"
  [ ! -e "$WORK/nothing-$name.flv" ] && [ ! -e "$WORK/nothing-$name.flv.manifest.json" ] ||
    fail "export-flv of $name left a file"
  run 1 "." "extract of $name" "$TOOL" extract "$media" --start 0 --end 1 -o "$WORK/nothing-$name.out"
  [ ! -e "$WORK/nothing-$name.out" ] || fail "extract of $name left a file"
  # Parameter sets alone are a valid stream: opening it builds its (correct) index.
  [ "$before" = "$(snapshot "$WORK/nothing" | grep -v 'params\.\(mif\|header\)$')" ] ||
    fail "$name: something was written beside it: $(ls "$WORK/nothing")"
done
grep -q "Nothing to export" <("$TOOL" export-flv "$WORK/nothing/params.h264" -o "$WORK/x.flv" 2>&1) ||
  fail "export-flv of parameter sets alone says there is nothing to export"
grep -q "the file is empty" <("$TOOL" index "$WORK/nothing/empty.h264" 2>&1) || fail "index of an empty file says so"
grep -q "does not hold h264 media" <("$TOOL" index "$WORK/nothing/random.h264" 2>&1) ||
  fail "index of random bytes says they are no H.264"
mkdir "$WORK/nothing/folder.h264"
grep -q "is a folder" <("$TOOL" index "$WORK/nothing/folder.h264" 2>&1) || fail "index of a folder says so"

# ---- A frame index cut short: index says what is wrong and leaves the index as it is.
cp -r "$FIX/h264_mif1" "$WORK/cutindex"
truncate -s $((4 + 21 * 5)) "$WORK/cutindex/10_00_00_1001_1.mif"
cp "$WORK/cutindex/10_00_00_1001_1.mif" "$WORK/cut.mif"
run 0 "" "index of a recording whose index is cut short" "$TOOL" index "$WORK/cutindex/10_00_00_1001_1.h264"
grep -q "^damaged: its 5 records cover [0-9]* of the media's [0-9]* bytes and end without an end record" "$WORK/out" ||
  fail "index names the damage: $(cat "$WORK/out")"
cmp -s "$WORK/cutindex/10_00_00_1001_1.mif" "$WORK/cut.mif" || fail "index changed the damaged index"

if [ "$failures" != 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all quillon-tool trust checks passed"
