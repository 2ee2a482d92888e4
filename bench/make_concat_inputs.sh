#!/usr/bin/env bash
# Makes the input sets that bench_concat is measured on, under DIR, and reads
# them once so they are in the page cache:
#   big/      4 files of 512 MiB (2 GiB)
#   small/    10,000 files of 1 KiB, listed in small.list
#   many/     100,000 files of 100 bytes, listed in many.list (more paths than
#             one command line holds)
#   mid/      one file of 100 MiB
#   sparse/   one sparse file of 4.5 GiB (takes no disk; its copy does)
# Usage: bench/make_concat_inputs.sh DIR
set -euo pipefail
dir=${1:?usage: $0 DIR}
mkdir -p "$dir"/big "$dir"/small "$dir"/many "$dir"/mid "$dir"/sparse

for i in 1 2 3 4; do
    [ -s "$dir/big/part$i.xyz" ] || head -c 512M /dev/urandom > "$dir/big/part$i.xyz"
done
if [ ! -s "$dir/small.list" ]; then
    head -c 10240000 /dev/urandom | split -a 5 -d -b 1024 - "$dir/small/log"
    find "$dir/small" -type f | sort > "$dir/small.list"
fi
if [ ! -s "$dir/many.list" ]; then
    head -c 10000000 /dev/urandom | split -a 6 -d -b 100 - "$dir/many/tide"
    find "$dir/many" -type f | sort > "$dir/many.list"
fi
[ -s "$dir/mid/mid.txt" ] || head -c 100M /dev/urandom > "$dir/mid/mid.txt"
[ -e "$dir/sparse/huge.asc" ] || truncate -s 4608M "$dir/sparse/huge.asc"

cat "$dir"/big/* "$dir"/mid/* > /dev/null
cat "$dir/small.list" "$dir/many.list" | xargs cat > /dev/null
