#!/usr/bin/env bash
# The main job on a built-in clip: builds stereoconv if needed, generates a
# four-second picture panning sideways by 10 whole pixels a frame (one
# whole packed texel of the motion analysis at 640 pixels wide) with a sine
# tone, and converts it to a red/cyan anaglyph and a full-width side-by-side
# pair under out/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${STEREO_BUILD_DIR:-build} # another build folder may be named in STEREO_BUILD_DIR
out=out

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --target stereoconv
tool="$build/tools/stereoconv"

mkdir -p "$out"
clip="$out/demo-source.mp4"
# One still 1680x360 picture; a 640-wide window slides over it, x = 10 * frame.
ffmpeg -nostdin -v error -y \
  -f lavfi -i "mandelbrot=size=1680x360:rate=25:start_x=-0.7436:start_y=0.1318:start_scale=0.01:maxiter=256,trim=end_frame=1,loop=loop=-1:size=1,setpts=N/25/TB,crop=640:360:x=10*n:y=0" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" \
  -t 4 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "$clip"

"$tool" -y "$clip" "$out/demo-anaglyph.mp4"
"$tool" -y "$clip" "$out/demo-sbs.mp4" --format sbs-full

echo "source clip:       $root/$clip"
echo "red/cyan anaglyph: $root/$out/demo-anaglyph.mp4"
echo "side by side:      $root/$out/demo-sbs.mp4"
