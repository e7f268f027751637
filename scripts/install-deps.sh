#!/usr/bin/env bash
# Installs what building, testing and running the project needs (Debian 12).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  ca-certificates cmake ninja-build g++ make pkg-config \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libavfilter-dev \
  ffmpeg valgrind
$SUDO apt-get install -y --no-install-recommends clang libclang-rt-14-dev
# The GStreamer element: its build, the tools its tests and README recipes
# run, and the H.264, AAC and MP3 decoders and the H.264 encoder they use.
$SUDO apt-get install -y --no-install-recommends \
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base-apps \
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-libav
# The font of the preview's caption (libavfilter's drawtext).
$SUDO apt-get install -y --no-install-recommends fonts-dejavu-core
