#!/usr/bin/env bash
# Peer benchmark of the TIFF codec, run by hand (not by CI): one 16-bit RGB picture, read, mapped through
# one lookup curve and written back, uncompressed and LZW, by
#   ours     vortal-tiff-lut: our reader -> the Tlut stage (one curve) -> our writer, strip by strip
#   vips     vips maplut with the same curve, VIPS_CONCURRENCY=1 (one worker thread)
#   tiffcp   libtiff's copy, with no lookup: the cost of reading and writing alone
# and prints the best wall time of each (of VORTAL_PEER_RUNS runs, 5 by default), its peak memory (GNU
# time's %M) and how many times ours is faster. The target: ours at least 1.5 times vips's speed, with the
# peak memory of a few strips. The pixels ours and vips write are compared by vips.
#
#   bash bench/tiff_peer.sh [build folder, default build/dev]
#   VORTAL_PEER_SIZE=6000 (pixels a side)  VORTAL_PEER_RUNS=5  TMPDIR=<where the files go>
#
# Needs vips (libvips-tools), tiffcp (libtiff-tools) and GNU time, which
# scripts/install-deps.sh installs, and the build's bench/vortal-tiff-lut.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/dev}
ours=$build/bench/vortal-tiff-lut
size=${VORTAL_PEER_SIZE:-6000}
runs=${VORTAL_PEER_RUNS:-5}

for tool in "$ours" vips tiffcp /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "tiff_peer: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/vortal-tiff-peer.XXXXXX")
trap 'rm -rf "$work"' EXIT
export VIPS_CONCURRENCY=1

load_before=$(uptime | sed 's/.*load average: *//')
"$ours" make "$work/in.tif" "$size" "$size"
"$ours" lut "$work/lut.tif"

# measure NAME OUTPUT COMMAND...: runs the command $runs times, each time into a new OUTPUT file; sets best
# (seconds) and peak (KiB) of the fastest run.
best=0 peak=0
measure() {
  local name=$1 output=$2; shift 2
  best="" peak=""
  for _ in $(seq "$runs"); do
    local start end
    rm -f "$output"
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$work/memory" "$@" >/dev/null 2>"$work/errors" ||
      { echo "tiff_peer: $name failed: $(cat "$work/errors")" >&2; exit 1; }
    end=$(date +%s%N)
    local seconds
    seconds=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')
    if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$seconds
      peak=$(tail -n 1 "$work/memory")
    fi
  done
}

declare -A seconds memory
for compression in none lzw; do
  measure "ours $compression" "$work/ours-$compression.tif" \
    "$ours" map "$work/in.tif" "$work/ours-$compression.tif" "$compression"
  seconds[ours-$compression]=$best memory[ours-$compression]=$peak
  # predictor=none: vips would otherwise difference the rows, which ours does not do at 16 bits.
  measure "vips $compression" "$work/vips-$compression.tif" \
    vips maplut "$work/in.tif" "$work/vips-$compression.tif[compression=$compression,predictor=none]" "$work/lut.tif"
  seconds[vips-$compression]=$best memory[vips-$compression]=$peak
  measure "tiffcp $compression" "$work/tiffcp-$compression.tif" \
    tiffcp -c "$compression" "$work/in.tif" "$work/tiffcp-$compression.tif"
  seconds[tiffcp-$compression]=$best memory[tiffcp-$compression]=$peak
done

# The largest difference between the pixels ours and vips wrote, as vips finds it.
same=same
for compression in none lzw; do
  vips subtract "$work/ours-$compression.tif" "$work/vips-$compression.tif" "$work/difference.v"
  vips abs "$work/difference.v" "$work/size.v"
  largest=$(vips max "$work/size.v")
  rm -f "$work/difference.v" "$work/size.v"
  awk -v m="$largest" 'BEGIN { exit !(m == 0) }' || same="differ by up to $largest ($compression)"
done

echo "${size} x ${size} 16-bit RGB ($(( size * size * 6 / 1000000 )) MB), best of $runs, $(nproc) cores"
echo "load average before: $load_before; after: $(uptime | sed 's/.*load average: *//')"
printf '%-34s %10s %10s %14s\n' "read -> one curve -> write" "seconds" "peak MB" "ours faster by"
for compression in none lzw; do
  for tool in ours vips tiffcp; do
    key=$tool-$compression
    case $tool in
      ours) label="ours (vortal-tiff-lut), $compression" ;;
      vips) label="vips maplut, $compression" ;;
      tiffcp) label="tiffcp (copy only), $compression" ;;
    esac
    ratio=$(awk -v a="${seconds[$key]}" -v b="${seconds[ours-$compression]}" 'BEGIN { printf "%.2fx", a / b }')
    printf '%-34s %10s %10.1f %14s\n' "$label" "${seconds[$key]}" "$(awk -v k="${memory[$key]}" 'BEGIN { print k / 1024 }')" "$ratio"
  done
done
echo "pixels of ours and vips: $same"
