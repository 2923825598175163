#!/bin/sh
# Fails, showing them, when the sanitizers wrote any report during the run.
dir="$1"
found=0
for f in "$dir"/report*; do
  [ -e "$f" ] || continue
  found=1
  echo "=== $f"
  cat "$f"
done
[ "$found" = 0 ] && echo "no sanitizer reports in $dir"
exit "$found"
