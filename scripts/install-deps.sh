#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the fuzzers and the benchmarks need (with the
# peers of bench/tiff_peer.sh: libtiff's tools, libvips's tools and GNU time).
# Idempotent: packages already present are left alone. Runs as root, or through sudo.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libtiff-dev pkgconf libleptonica-dev
  libsane-dev libsane1 sane-utils
  libjpeg-dev libpng-dev libgif-dev libopenjp2-7-dev libqpdf-dev libexif-dev zlib1g-dev
  # the real readers, tools and peers that the tests and benchmarks use
  libtiff-tools libjpeg-turbo-progs poppler-utils qpdf libimage-exiftool-perl imagemagick
  imagemagick-6.q16 libopenjp2-tools libvips-tools libvips-dev time
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
