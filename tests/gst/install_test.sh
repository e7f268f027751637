#!/usr/bin/env bash
# `cmake --install` puts the plugin into GStreamer's plugin folder under the
# prefix, the installed plugin finds the installed library by itself, and
# gst-inspect-1.0 shows the element with its properties and their ranges.
#   install_test.sh BUILD_DIR PLUGIN_DIR_RELATIVE_TO_PREFIX
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$1" --prefix "$work/prefix" > /dev/null
plugin="$work/prefix/$2/libgststereoconv.so"
[ -f "$plugin" ] || { echo "FAILED: no $plugin"; exit 1; }
# Read whole before matching: grep -q stopping early would end ldd with
# SIGPIPE, which pipefail counts as a failure.
libraries=$(ldd "$plugin")
grep -q "libze2Zez3OZarozo.so.1 => $work/prefix/" <<< "$libraries" || { echo "$libraries"; echo "FAILED: library not found in the prefix"; exit 1; }
LD_PRELOAD="${STEREO_GST_PRELOAD:-}" GST_PLUGIN_PATH="$work/prefix/$2" GST_REGISTRY="$work/registry.bin" \
  gst-inspect-1.0 stereoconv > "$work/inspect"
grep -q "Filename *$plugin" "$work/inspect" || { cat "$work/inspect"; echo "FAILED: not loaded from the prefix"; exit 1; }
for shown in "2-D to stereoscopic 3-D converter" "Range: 0 - 100 Default: 100" "(4): sbs-full-swapped" "(3): bottom"; do
  grep -qF -- "$shown" "$work/inspect" || { cat "$work/inspect"; echo "FAILED: gst-inspect-1.0 does not show $shown"; exit 1; }
done
