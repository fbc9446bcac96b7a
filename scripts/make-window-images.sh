#!/bin/sh
# Rebuilds the main window's pictures in ConfigUtility/TavrinAssets from
# make-window-images.cpp (needs g++ and the Qt 5 development packages).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../ConfigUtility/TavrinAssets"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++17 -fPIC -O1 -o "$work/make-window-images" "$here/make-window-images.cpp" \
    $(pkg-config --cflags --libs Qt5Gui Qt5Core)
QT_QPA_PLATFORM=offscreen "$work/make-window-images" "$out"
