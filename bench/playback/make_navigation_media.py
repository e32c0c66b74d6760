#!/usr/bin/env python3
"""Makes the recordings bench_navigation works on, into the folder given (default
$TMPDIR/quillon-bench-navigation/media); skips its work when they are there already.

  nav_h264/  60 s of 1920x1080 at 25 fps, H.264 with a key frame every 50 pictures and no
             B-frames (as cameras write it), plus the same pictures remuxed into MP4 for mpv;
  nav_h264_bf/  the same with two B-frames between reference pictures (-bf 2), so that
             fast play has pictures no other refers to, which it leaves out first;
  nav_flv/   the same picture content with AAC sound in FLV (a mixed recording).
Each recording gets the description (.mfd) the player opens; the index is built at open.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fixtures"))
from make_fixtures import START_DAY, write_mfd  # noqa: E402

SECONDS = 60
VIDEO = ["-c:v", "libx264", "-preset", "veryfast", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0",
         "-bf", "0", "-pix_fmt", "yuv420p"]
B_FRAMES = [*VIDEO[:VIDEO.index("-bf")], "-bf", "2", "-b_strategy", "0", *VIDEO[VIDEO.index("-bf") + 2:]]


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True)


def make(path, *args):
    """Writes `path` through a temporary name, so that an interrupted run leaves nothing."""
    if os.path.exists(path):
        return
    tmp = path + ".part"
    ffmpeg(*args, "-f", {"h264": "h264", "flv": "flv", "mp4": "mp4"}[path.rsplit(".", 1)[1]], tmp)
    os.replace(tmp, path)


def main():
    out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.environ.get("TMPDIR", "/tmp"), "quillon-bench-navigation", "media"))
    source = f"testsrc2=size=1920x1080:rate=25"
    h264_dir = os.path.join(out, "nav_h264")
    os.makedirs(h264_dir, exist_ok=True)
    h264 = os.path.join(h264_dir, "10_00_00_2001_1.h264")
    make(h264, "-f", "lavfi", "-i", source, "-t", str(SECONDS), *VIDEO)
    write_mfd(h264[:-5] + ".mfd", 2001, f"{START_DAY} 10:00:00", ".h264", "Video File", video=(1920, 1080, 25))
    make(os.path.join(out, "nav_h264.mp4"), "-r", "25", "-f", "h264", "-i", h264, "-c", "copy")

    bf_dir = os.path.join(out, "nav_h264_bf")
    os.makedirs(bf_dir, exist_ok=True)
    bf = os.path.join(bf_dir, "10_00_00_2003_1.h264")
    make(bf, "-f", "lavfi", "-i", source, "-t", str(SECONDS), *B_FRAMES)
    write_mfd(bf[:-5] + ".mfd", 2003, f"{START_DAY} 10:00:00", ".h264", "Video File", video=(1920, 1080, 25))

    flv_dir = os.path.join(out, "nav_flv")
    os.makedirs(flv_dir, exist_ok=True)
    flv = os.path.join(flv_dir, "10_00_00_2002_1.flv")
    make(flv, "-f", "lavfi", "-i", source, "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
         "-t", str(SECONDS), *VIDEO, "-c:a", "aac", "-b:a", "64k", "-ac", "1")
    write_mfd(flv[:-4] + ".mfd", 2002, f"{START_DAY} 10:00:00", ".flv", "Mixed File", video=(1920, 1080, 25),
              audio=(48000, 1))
    print(out)


if __name__ == "__main__":
    main()
