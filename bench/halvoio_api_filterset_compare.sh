#!/usr/bin/env bash
# Times xmllint --noout --stream and lxml on the filter files that bench_halvoio_api_filterset
# writes to the temp folder (run it first), with their peak resident memory.
set -euo pipefail
dir=${TMPDIR:-/tmp}
for mb in 1 20 100; do
  file=$dir/halvo_filterset_$mb.filter
  [ -f "$file" ] || { echo "missing $file: run bench_halvoio_api_filterset first" >&2; exit 1; }
  size=$(stat -c %s "$file")
  /usr/bin/time -f "xmllint --stream $mb MB: %e s, peak RSS %M KB" xmllint --noout --stream "$file"
  /usr/bin/time -f "lxml $mb MB: %e s, peak RSS %M KB" /usr/bin/python3 -c \
    "import sys; from lxml import etree; etree.parse(sys.argv[1])" "$file"
  echo "($size bytes)"
done
