#!/usr/bin/env bash
# Builds the fuzz targets of the pure back-end functions with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) straight from src/core, and
# runs each for a bounded time from its committed seed corpus
# (tests/fuzz/corpus/<target>/; what a run discovers goes to the build folder
# and is never written back).
#
#   bash tests/fuzz/run.sh [SECONDS_PER_TARGET] [TARGET...]
#
# The build folder is $FUZZ_BUILD_DIR, by default build-fuzz at the top.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${FUZZ_BUILD_DIR:-$here/build-fuzz}"
seconds="${1:-20}"
shift || true
core="$here/src/core"
fuzz="$here/tests/fuzz"

# target -> back-end sources it needs
declare -A sources=(
  [query]="query.cpp"
  [clean_path]="http_server.cpp log.cpp query.cpp"
  [serial]="adb_text.cpp"
  [line_split]="adb_text.cpp"
  [api_level]="adb_text.cpp"
  [json]="json.cpp"
  [gzip]="bindata.cpp"
  [cmdline]="cmdline.cpp"
)
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(query clean_path serial line_split api_level json gzip cmdline)
fi

cxx="${CXX_FUZZ:-clang++}"
common=(-std=c++20 -g -O1 -fno-omit-frame-pointer -Wall -Wextra -Werror
  -fsanitize=address,undefined -fno-sanitize-recover=all
  -I"$core" -DBOOST_ASIO_NO_DEPRECATED -DBOOST_BEAST_USE_STD_STRING_VIEW)
mkdir -p "$out/obj"

# The back-end objects, instrumented for coverage, two at a time; each is
# rebuilt only when its source or a header of src/core is newer.
needed=()
for t in "${targets[@]}"; do
  [[ -n "${sources[$t]:-}" ]] || { echo "fuzz: unknown target $t" >&2; exit 2; }
  for s in ${sources[$t]}; do needed+=("$s"); done
done
newest_header="$(ls -t "$core"/*.hpp | head -n1)"
printf '%s\n' "${needed[@]}" | sort -u | while read -r s; do
  obj="$out/obj/${s%.cpp}.o"
  if [[ ! -f "$obj" || "$core/$s" -nt "$obj" || "$newest_header" -nt "$obj" ]]; then
    echo "$s"
  fi
done | xargs -r -P 2 -I{} sh -c 'echo "fuzz: compiling {}"; '"$cxx"' '"${common[*]}"' \
  -fsanitize=fuzzer-no-link -c "'"$core"'/{}" -o "'"$out"'/obj/$(basename {} .cpp).o"'

status=0
for t in "${targets[@]}"; do
  exe="$out/fuzz_$t"
  objs=()
  for s in ${sources[$t]}; do objs+=("$out/obj/${s%.cpp}.o"); done
  "$cxx" "${common[@]}" -fsanitize=fuzzer "$fuzz/fuzz_$t.cpp" "${objs[@]}" -lz -pthread -o "$exe"
  work="$out/corpus/$t"
  mkdir -p "$work"
  log="$out/fuzz_$t.log"
  if (cd "$out" && "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$work" "$fuzz/corpus/$t" >"$log" 2>&1); then
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    echo "fuzz: $t ran clean: ${runs:-?} inputs in ${seconds} s"
  else
    echo "fuzz: $t FAILED; its log follows (the input is kept in $out)" >&2
    tail -n 60 "$log" >&2
    status=1
  fi
done
exit "$status"
