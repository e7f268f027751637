#!/usr/bin/env bash
# `cmake --install` puts the plugin into GStreamer's plugin folder under the
# prefix, and the installed plugin finds the installed library by itself.
#   install_test.sh BUILD_DIR PLUGIN_DIR_RELATIVE_TO_PREFIX
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$1" --prefix "$work/prefix" > /dev/null
plugin="$work/prefix/$2/libgststereoconv.so"
[ -f "$plugin" ] || { echo "FAILED: no $plugin"; exit 1; }
ldd "$plugin" | grep -q "libze2Zez3OZarozo.so.1 => $work/prefix/" || { ldd "$plugin"; echo "FAILED: library not found in the prefix"; exit 1; }
LD_PRELOAD="${STEREO_GST_PRELOAD:-}" GST_PLUGIN_PATH="$work/prefix/$2" GST_REGISTRY="$work/registry.bin" \
  gst-inspect-1.0 stereoconv > "$work/inspect"
grep -q "Filename *$plugin" "$work/inspect" || { cat "$work/inspect"; echo "FAILED: not loaded from the prefix"; exit 1; }
