#!/usr/bin/env bash
# Fails when any ELF file among the given files and folders carries a run
# path entry that is empty or relative: the loader would search it from the
# folder the program was started in, so a library planted there would load.
# Every entry must start at $ORIGIN or be absolute.
#   tests/support/run_paths.sh FILE_OR_FOLDER...
set -euo pipefail
checked=0 bad=0
while IFS= read -r -d '' file; do
  [[ $(head -c 4 "$file" | od -An -c | tr -d ' ') == 177ELF ]] || continue
  checked=$((checked + 1))
  paths=$(readelf -d "$file" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]$/\2/p')
  while IFS= read -r line; do
    [[ -n $line ]] || continue
    # The added colon keeps a trailing empty entry, which read would drop.
    IFS=: read -r -a entries <<<"$line:"
    for entry in "${entries[@]}"; do
      case $entry in
        '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'* | /*) ;;
        *) echo "$file: run path [$line] has the entry '$entry', searched from the working folder" >&2
           bad=$((bad + 1)) ;;
      esac
    done
  done <<<"$paths"
done < <(find "$@" -type f -print0)
((checked > 0)) || { echo "no ELF file in $*" >&2; exit 1; }
((bad == 0)) || exit 1
echo "$checked ELF files, every run path entry starts at \$ORIGIN or /"
