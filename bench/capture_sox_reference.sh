#!/bin/bash
# Throughput reference for the capture block benchmark (audio_capture_block): sox mixing
# 1, 8 or 32 float inputs down to one channel and high-passing it at 5 Hz, at 48, 96 and
# 192 kHz, over a 10-minute signal (a 10-second file read 60 times in a row, so the file
# stays small and in the page cache). Prints user CPU time, ns per output frame and ns per
# input sample; reading the file is included in sox's figures.
#
# Usage: nice bench/capture_sox_reference.sh [REPEATS]   (REPEATS x 10 s, default 60)
set -eu
repeats=${1:-60}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT INT TERM

printf '%-7s %-7s %-8s %-13s %-13s\n' inputs rate user_s ns_per_frame ns_per_sample
for rate in 48000 96000 192000; do
    for inputs in 1 8 32; do
        file="$dir/in.f32"
        sox -n -r "$rate" -c "$inputs" -e floating-point -b 32 -t raw "$file" synth 10 sine 1000 vol 0.5
        inputsArgs=()
        for ((i = 0; i < repeats; ++i)); do
            inputsArgs+=(-t raw -r "$rate" -c "$inputs" -e floating-point -b 32 "$file")
        done
        user=$( { /usr/bin/time -f '%U' sox "${inputsArgs[@]}" -n remix 1-"$inputs" highpass 5 >/dev/null; } 2>&1 \
            | tail -n 1)
        frames=$((rate * 10 * repeats))
        awk -v u="$user" -v f="$frames" -v n="$inputs" -v r="$rate" \
            'BEGIN { printf "%-7d %-7d %-8.2f %-13.1f %-13.2f\n", n, r, u, u * 1e9 / f, u * 1e9 / (f * n) }'
        rm -f "$file"
    done
done
