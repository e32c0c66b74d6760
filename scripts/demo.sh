#!/usr/bin/env bash
# scripts/demo.sh: installs what is missing, builds, makes a demo recording (an FLV with a
# moving test picture and a tone, its description, its frame index and a device event log
# beside it) in build/demo/ and opens it in build/bin/quillon.
#
# With a display the player opens in it and the script ends when the window is closed.
# Without one the player runs under a virtual display (Xvfb) for a few seconds; a
# screenshot of the screen is saved to build/demo/screenshot.png and its path printed.
#
#   QUILLON_DEMO_SECONDS   how long the player runs without a display (default 6)
#   QUILLON_DEMO_NO_BUILD  set to 1 to skip set-up and build (use the existing build)
#   QUILLON_DEMO_BUILD_DIR the build folder to take the programs from (default build/)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build="${QUILLON_DEMO_BUILD_DIR:-$top/build}"
demo="$build/demo"
seconds=${QUILLON_DEMO_SECONDS:-6}

if [ "${QUILLON_DEMO_NO_BUILD:-0}" != 1 ]; then
  bash "$top/scripts/setup.sh"
  bash "$top/scripts/build.sh" normal
fi
player="$build/bin/quillon"
tool="$build/bin/quillon-tool"
[ -x "$player" ] || { echo "demo: $player was not built" >&2; exit 1; }

# ---------------------------------------------------------------------------------------
# The demo recording: device 7001, channel 1, starting 2026/03/15 10:00:00, 20 seconds.
mkdir -p "$demo"
base="$demo/10_00_00_7001_1"
rm -f "$base".* "$demo"/EventsLog_demo.txt "$demo/screenshot.png"
echo "demo: making the recording in $demo"
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=size=704x576:rate=25:duration=20" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20" \
  -c:v libx264 -preset veryfast -profile:v baseline -pix_fmt yuv420p -g 25 -bf 0 \
  -c:a aac -b:a 64k -ac 1 -shortest -f flv "$base.flv"

ns="urn:quillon:kov"
printf '\xEF\xBB\xBF' > "$base.mfd"
cat >> "$base.mfd" <<EOF
<kov:MediaFileDescription xmlns:kov="$ns" kov:LocalDevice="False">
  <kov:DeviceID>7001</kov:DeviceID>
  <kov:StartingTime>2026/03/15 10:00:00</kov:StartingTime>
  <kov:MediaFileExtension>.flv</kov:MediaFileExtension>
  <kov:MediaFileType>Mixed File</kov:MediaFileType>
  <kov:Encryption kov:Enable="False"/>
  <kov:VideoChannel kov:Index="0" kov:Rotation="0"><kov:Name>Camera 1</kov:Name><kov:CompressionAlgorithm>H264</kov:CompressionAlgorithm><kov:Bitrate>512</kov:Bitrate><kov:ImageSize kov:Width="704" kov:Height="576"/><kov:FrameRate>25</kov:FrameRate><kov:Deinterlace>False</kov:Deinterlace></kov:VideoChannel>
  <kov:AudioChannel kov:Index="0"><kov:Name>Microphone 1</kov:Name><kov:CompressionAlgorithm>AAC</kov:CompressionAlgorithm><kov:Bitrate>64</kov:Bitrate><kov:SampleRate>48000</kov:SampleRate><kov:NumberOfChannels>1</kov:NumberOfChannels><kov:ChannelSampleSize>16</kov:ChannelSampleSize></kov:AudioChannel>
</kov:MediaFileDescription>
EOF

# The frame index (the player would build it on first open as well).
if [ -x "$tool" ]; then
  "$tool" index "$base.flv" >/dev/null || echo "demo: the index will be built by the player" >&2
fi

# The device's event log: one event per line behind its local time, CR LF line ends.
{
  for line in \
    "2026/03/15 10:00:01 <kov:CaptureDeviceEvent kov:Type=\"Device Connected\" kov:DeviceID=\"7001\"/>" \
    "2026/03/15 10:00:03 <kov:CaptureDeviceEvent kov:Type=\"Video Channel Open\" kov:DeviceID=\"7001\" kov:Index=\"0\" kov:Value=\"1\"/>" \
    "2026/03/15 10:00:07 <kov:CaptureDeviceEvent kov:Type=\"Visual Motion Detected\" kov:DeviceID=\"7001\" kov:Index=\"0\" kov:Value=\"1\"/>" \
    "2026/03/15 10:00:12 <kov:CaptureDeviceEvent kov:Type=\"Battery power too low\" kov:DeviceID=\"7001\" kov:Value=\"0.15\"/>" \
    "2026/03/15 10:00:16 <kov:CaptureDeviceEvent kov:Type=\"Zone Entry\" kov:DeviceID=\"7001\" kov:Index=\"2\"/>"; do
    printf '%s\r\n' "$line"
  done
} > "$demo/EventsLog_demo.txt"

# ---------------------------------------------------------------------------------------
# Open it.
if [ -z "${SDL_AUDIODRIVER:-}" ] && [ ! -d /dev/snd ] && [ -z "${PULSE_SERVER:-}" ]; then
  export SDL_AUDIODRIVER=dummy  # no sound device: play silently, paced in real time
fi

if [ -n "${DISPLAY:-}" ]; then
  echo "demo: opening $base.flv"
  exec "$player" "$base.flv"
fi

screenshot="$demo/screenshot.png"
echo "demo: no display; playing under Xvfb for $seconds seconds"
export QUILLON_DEMO_PLAYER="$player" QUILLON_DEMO_MEDIA="$base.flv"
export QUILLON_DEMO_SHOT="$screenshot" QUILLON_DEMO_SECONDS="$seconds"
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  set -u
  "$QUILLON_DEMO_PLAYER" "$QUILLON_DEMO_MEDIA" &
  pid=$!
  sleep "$QUILLON_DEMO_SECONDS"
  import -window root "$QUILLON_DEMO_SHOT"
  # SIGTERM closes the window as File / Close does.
  kill -TERM "$pid" 2>/dev/null || true
  status=0
  wait "$pid" || status=$?
  echo "demo: the player ended with exit code $status"
'
if [ ! -s "$screenshot" ]; then
  echo "demo: no screenshot was taken" >&2
  exit 1
fi
echo "demo: screenshot saved to $screenshot"
echo "$screenshot"
