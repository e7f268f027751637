#!/usr/bin/env bash
# The element as users run it: gst-launch-1.0, playbin with a video filter,
# gst-play-1.0, a recording to Matroska read back with ffprobe.
#   pipelines.sh videotestsrc FORMAT | clip FORMAT | samples DIR | play | record
#                matroska FORMAT STEREO_MODES | refused | failure
# STEREO_MODES: the StereoMode names ffprobe may read, as a regular
# expression; "none" for no StereoMode.
# GST_PLUGIN_PATH names the plugin's folder and GST_REGISTRY a private
# registry; STEREO_GST_PRELOAD, when set, is preloaded into the GStreamer tools
# (the sanitizer runtime that the plugin of a sanitizer build needs).
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_DEBUG_NO_COLOR=1

gst() { LD_PRELOAD="${STEREO_GST_PRELOAD:-}" "$@"; }
fail() { echo "FAILED: $*" >&2; exit 1; }

# A short H.264/AAC MP4 of a moving test picture with a tone, as films come.
make_clip() {
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440 \
    -t 2 -c:v libx264 -pix_fmt yuv420p -c:a aac "$1"
}

# Runs a pipeline to its end; it must exit 0, reach EOS and have converted.
run_to_eos() {
  gst env GST_DEBUG=stereoconv:4 gst-launch-1.0 "$@" > "$work/log" 2>&1 || { cat "$work/log"; fail "exit status"; }
  grep -q "Got EOS" "$work/log" || { cat "$work/log"; fail "no EOS"; }
  grep -q "stereoconv0> converting" "$work/log" || { cat "$work/log"; fail "nothing converted"; }
}

stereo_mode() {
  ffprobe -v error -show_entries stream_tags=stereo_mode -of default=noprint_wrappers=1:nokey=1 "$1"
}

case "$1" in
  videotestsrc)
    run_to_eos videotestsrc num-buffers=20 pattern=ball ! video/x-raw,format=BGR,width=96,height=54 \
      ! stereoconv format="$2" ! fakesink
    ;;
  clip)
    make_clip "$work/clip.mp4"
    run_to_eos playbin uri="file://$work/clip.mp4" video-filter="videoconvert ! stereoconv format=$2" \
      video-sink=fakesink audio-sink=fakesink
    ;;
  samples)
    [ -d "$2" ] || { echo "no sample media in $2: skipped"; exit 77; }
    found=0
    for film in "$2"/*.mp4; do
      [ -e "$film" ] || continue
      found=1
      run_to_eos playbin uri="file://$(realpath "$film")" video-filter="videoconvert ! stereoconv format=sbs-full" \
        video-sink=fakesink audio-sink=fakesink
    done
    [ "$found" = 1 ] || { echo "no MP4 in $2: skipped"; exit 77; }
    ;;
  play)
    # The README's live recipe, with fakesinks for a machine without a screen.
    make_clip "$work/film.mp4"
    gst env GST_DEBUG=stereoconv:4 gst-play-1.0 --no-interactive \
      --videosink="videoconvert ! stereoconv format=red-cyan ! videoconvert ! fakesink" --audiosink=fakesink \
      "$work/film.mp4" < /dev/null > "$work/log" 2>&1 || { cat "$work/log"; fail "exit status"; }
    # gst-play-1.0 reports errors but exits 0 after them.
    if grep -q "ERROR" "$work/log"; then cat "$work/log"; fail "error"; fi
    grep -q "Reached end of play list" "$work/log" || { cat "$work/log"; fail "did not finish"; }
    grep -q "stereoconv0> converting 320x240 into 320x240 red-cyan" "$work/log" || { cat "$work/log"; fail "nothing converted"; }
    ;;
  record)
    # The README's recording recipe.
    make_clip "$work/film.mp4"
    cd "$work"
    run_to_eos -e filesrc location=film.mp4 ! decodebin name=d \
      d. ! queue ! videoconvert ! stereoconv format=sbs ! videoconvert ! x264enc ! matroskamux name=mux \
      ! filesink location=film-3d.mkv \
      d. ! queue ! audioconvert ! audioresample ! vorbisenc ! mux.
    streams=$(ffprobe -v error -count_frames -show_entries stream=codec_type,width,height,nb_read_frames \
      -of csv=p=0 film-3d.mkv)
    source=$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 film.mp4)
    echo "$streams"
    grep -Eq "^video,320,240,$source,?$" <<< "$streams" || fail "the video stream is not 320x240 with $source frames"
    grep -q "^audio," <<< "$streams" || fail "no audio stream"
    [ "$(stereo_mode film-3d.mkv)" = left_right ] || fail "StereoMode is not side by side, left first"
    ;;
  matroska)
    gst gst-launch-1.0 -q videotestsrc num-buffers=3 ! video/x-raw,format=BGR,width=64,height=48 \
      ! stereoconv format="$2" ! matroskamux ! filesink location="$work/out.mkv"
    mode=$(stereo_mode "$work/out.mkv")
    [[ "${mode:-none}" =~ ^($3)$ ]] || fail "StereoMode '$mode' where '$3' was expected"
    # GStreamer reads its own tag back as the layout the element announced.
    gst gst-launch-1.0 -v filesrc location="$work/out.mkv" ! matroskademux ! fakesink > "$work/log" 2>&1
    caps=$(grep -m1 "fakesink0.GstPad:sink: caps" "$work/log" || true)
    echo "$caps"
    case "$2" in
      red-cyan) [[ "$caps" != *side-by-side* ]] || fail "read back as a pair" ;;
      *swapped) [[ "$caps" == *side-by-side* && "$caps" == *+right-view-first* ]] || fail "not read back as right view first" ;;
      *) [[ "$caps" == *side-by-side* && "$caps" != *+right-view-first* ]] || fail "not read back as left view first" ;;
    esac
    ;;
  refused)
    if gst gst-launch-1.0 videotestsrc num-buffers=1 ! stereoconv format=3d ! fakesink > "$work/log" 2>&1; then
      fail "an unknown format was accepted"
    fi
    grep -q 'could not set property "format"' "$work/log" || { cat "$work/log"; fail "no message about the property"; }
    ;;
  failure)
    if gst gst-launch-1.0 videotestsrc num-buffers=2 ! video/x-raw,format=BGR,width=9000,height=8 \
      ! stereoconv ! fakesink > "$work/log" 2>&1; then
      fail "a frame the converter cannot hold was reported as converted"
    fi
    grep -q "Could not convert a 9000x8 frame into a 9000x8 stereo frame." "$work/log" || { cat "$work/log"; fail "no error message"; }
    ;;
  *) fail "unknown case $1" ;;
esac
