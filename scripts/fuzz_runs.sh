#!/usr/bin/env bash
# Runs every libFuzzer target (or the ones named) for a while under
# AddressSanitizer and UBSan, then folds what it found into the kept corpus
# in fuzz/corpus/<name>/ (only inputs that add coverage). Inputs that fail land in
# build-fuzz/findings/<name>/ and the run ends non-zero.
#
#   scripts/fuzz_runs.sh                       # every target, 10 minutes each
#   FUZZ_SECONDS=60 scripts/fuzz_runs.sh yaml dotenv
#   FUZZ_PARALLEL=2 scripts/fuzz_runs.sh       # how many targets run at once (default 1)
#
# A target's source may carry "// dictionary: <file under fuzz/>" and
# "// run-option: -flag=value" lines; they are passed to the fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-600}
parallel=${FUZZ_PARALLEL:-1}
dir=build-fuzz

cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DKELVARA_FUZZ=ON \
  -DKELVARA_BUILD_APP=OFF >/dev/null

if (($# > 0)); then
  names=("$@")
else
  names=()
  for source in fuzz/*_fuzz.cpp; do
    stem=$(basename "$source" _fuzz.cpp)
    names+=("$stem")
  done
fi
cmake --build "$dir" --target "${names[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

run_one() {
  local name=$1
  local source=fuzz/${name}_fuzz.cpp
  local work=$dir/corpus/$name findings=$dir/findings/$name log=$dir/logs/$name.log
  local options=()
  mkdir -p "$work" "$findings" "$(dirname "$log")" "fuzz/corpus/$name"
  while read -r dict; do options+=("-dict=fuzz/$dict"); done \
    < <(sed -n 's|^// dictionary: ||p' "$source")
  while read -r option; do options+=("$option"); done \
    < <(sed -n 's|^// run-option: ||p' "$source")

  local status=0
  "$dir/fuzz_$name" "${options[@]}" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$findings/" \
    "$work" "fuzz/corpus/$name" >"$log" 2>&1 || status=$?

  # Fold the working corpus into the kept one: the named seeds stay, and an
  # input is added only when it reaches something the kept ones don't.
  "$dir/fuzz_$name" "${options[@]}" -merge=1 "fuzz/corpus/$name" "$work" \
    >>"$log" 2>&1 || true

  local runs cov ft
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n1 | cut -d' ' -f2)
  printf '%-16s %s  runs %s  cov %s  ft %s  corpus %s files (%s)  findings %s\n' \
    "$name" "$([[ $status == 0 ]] && echo ok || echo FAILED)" "${runs:-?}" "${cov:-?}" \
    "${ft:-?}" "$(ls "fuzz/corpus/$name" | wc -l)" "$(du -sh --apparent-size "fuzz/corpus/$name" | cut -f1)" \
    "$(ls "$findings" | wc -l)"
  return "$status"
}

failed=0
running=0
for name in "${names[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if ((running >= parallel)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
