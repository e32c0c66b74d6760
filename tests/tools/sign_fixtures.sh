#!/usr/bin/env bash
# tests/tools/sign_fixtures.sh QUILLON_TOOL FIXTURE_DIR
# Writes a ".sig" beside every media file of the fixture recordings, signed with the demo
# key (whose public half is the program's default verification key). Scrambled recordings
# are signed over their plain bytes, with the key from FIXTURE_DIR/key.txt.
set -euo pipefail
tool=$1
dir=$2
here=$(cd "$(dirname "$0")" && pwd)
private=$(tr -d '\r\n' < "$here/keys/demo-private-key.txt")
key=$(cat "$dir/key.txt")
find "$dir" -type f \( -name '*.h264' -o -name '*.flv' -o -name '*.aac' \) | while read -r media; do
  if grep -qs 'Enable="True"' "${media%.*}.mfd"; then
    "$tool" sign "$media" --private "$private" --key "$key" >/dev/null
  else
    "$tool" sign "$media" --private "$private" >/dev/null
  fi
done
