#!/usr/bin/env bash
# Installs every Debian 12 package needed to build, run and test Quelvo Director.
# With --build-only: only what building the program and its Debian package needs
# (scripts/package.sh), none of the test tool chain.
set -euo pipefail
# The tests fail, rather than skip, when a tool they drive is missing: jackd2 brings
# jackd, jack_lsp and jack_rec; liblo-tools oscdump and oscsend; xvfb the X server
# and xdotool the input the end-to-end tests send; libjack-jackd2-0 the library the
# JACK probe loads; lua5.1 and libxml2-utils load the exported console files; xclip
# is the other program on the X clipboard in the copy and paste tests;
# libgl1-mesa-dri the software OpenGL (llvmpipe) the renderer tests draw with;
# x11-apps brings xwd, which reads the program's window pixels in end-to-end tests.
# fonts-roboto-unhinted is the transport displays' font, built into the program.
# wkhtmltopdf renders the printed cue list and poppler-utils reads it back in tests.
# zbar-tools (zbarimg) reads the session page's QR code back from the screen.
# librsvg2-bin (rsvg-convert) draws the PNG icons from the SVG at build time;
# dpkg-dev brings dpkg-shlibdeps, which gives the package its Depends. The install
# test checks the installed files with desktop-file-utils, appstream, shared-mime-info,
# xdg-utils with libfile-mimeinfo-perl (the `mimetype` that xdg-mime asks outside a
# desktop session) and x11-utils (xprop).
# pipewire, pipewire-bin (pw-cli, pw-metadata), pipewire-jack (pw-jack), wireplumber
# and dbus-daemon run the PipeWire daemon of the end-to-end cases under PipeWire's
# JACK layer, each on its own runtime folder and session bus.
# Building the program and its package: compiler, JUCE, the libraries it links,
# patch for the JUCE patches (cmake/juce-patches/), rsvg-convert for the icons,
# dpkg-shlibdeps for the Depends.
build_packages=(
  build-essential cmake ninja-build pkg-config file patch
  juce-modules-source
  libasound2-dev libjack-jackd2-dev
  libfreetype-dev libfontconfig1-dev libcurl4-openssl-dev libssl-dev
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
  libgl-dev libglu1-mesa-dev mesa-common-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
  nlohmann-json3-dev libboost1.81-dev libqrcodegencpp-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  fonts-roboto-unhinted librsvg2-bin dpkg-dev
)
packages=(
  "${build_packages[@]}"
  ccache mold git
  libjack-jackd2-0 jackd2
  libgl1-mesa-dri
  libgtest-dev libgmock-dev libbenchmark-dev
  libltc-dev liblo-tools xdotool ffmpeg sox python3 python3-mido strace
  lua5.1 libxml2-utils wkhtmltopdf poppler-utils
  python3-websockets python3-msgpack nodejs iproute2 util-linux curl chromium zbar-tools
  clang libclang-rt-14-dev
  xvfb xauth fonts-dejavu-core fonts-roboto-unhinted xclip x11-apps
  librsvg2-bin dpkg-dev desktop-file-utils appstream shared-mime-info xdg-utils libfile-mimeinfo-perl x11-utils
  pipewire pipewire-bin pipewire-jack wireplumber dbus-daemon
)
if [ "${1:-}" = --build-only ]; then
  packages=("${build_packages[@]}")
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
