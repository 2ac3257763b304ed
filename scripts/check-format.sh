#!/usr/bin/env bash
# Checks every tracked C++ source and header against the repository's .clang-format, with
# clang-format 14 (other versions format differently). Lists the files that differ and fails if any.
# To see a file's differences: clang-format-14 --dry-run FILE; to fix it: clang-format-14 -i FILE.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

die() { echo "check-format.sh: $*" >&2; exit 2; }

cf=
for c in clang-format-14 clang-format; do
  if command -v "$c" >/dev/null && [[ $("$c" --version) =~ version\ 14\. ]]; then cf=$c; break; fi
done
[ -n "$cf" ] || die "clang-format 14 not found (scripts/install-deps.sh installs it)"
[ -f .clang-format ] || die ".clang-format missing"
"$cf" --style=file --dump-config >/dev/null || die ".clang-format is not valid for $cf"

# safe.directory: CI runs as root on a checkout that may belong to another user.
files=()
while IFS= read -r -d '' f; do
  # A file deleted in the working tree but still in the index is not ours to check.
  [ -f "$f" ] && files+=("$f")
done < <(git -c safe.directory="$PWD" ls-files -z -- \
  '*.cpp' '*.cc' '*.cxx' '*.h' '*.hh' '*.hpp' '*.hxx' '*.ipp' '*.inl')
((${#files[@]})) || die "git lists no C++ file here"

check() { "$cf" --style=file --dry-run --Werror --ferror-limit=1 -- "$@" 2>&1; }

# One process for all files (starting clang-format costs more than checking a file); the files that
# differ are the ones its findings name.
differ=()
if ! out=$(check "${files[@]}"); then
  mapfile -t differ < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*\[-Wclang-format-violations\]$/\1/p' <<<"$out" | sort -u)
  # The others must then pass on their own: any other failure (an unreadable file, a crash) is an
  # error of the check, never a silent pass.
  declare -A named=()
  for f in "${differ[@]}"; do named[$f]=1; done
  rest=()
  for f in "${files[@]}"; do [ -n "${named[$f]:-}" ] || rest+=("$f"); done
  if ((${#rest[@]})) && ! out=$(check "${rest[@]}"); then
    die "$cf failed: $out"
  fi
  ((${#differ[@]})) || die "$cf failed: $out"
fi

if ((${#differ[@]})); then
  echo "check-format.sh: ${#differ[@]} of ${#files[@]} files differ from .clang-format ($cf):"
  printf '  %s\n' "${differ[@]}"
  exit 1
fi
echo "check-format.sh: ${#files[@]} files match .clang-format"
