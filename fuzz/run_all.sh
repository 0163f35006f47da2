#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build side by side, each for the same wall
# time, at low priority, one process per target:
#   fuzz/run_all.sh [build-fuzz] [seconds] [out-dir]
# Each target reads its seeds from <build>/fuzz/corpus/<target>/ (made by the
# build) and fuzz/corpus/<target>/ (written by hand), keeps what it finds new
# in <out>/corpus/<target>/, writes crashes, timeouts and out-of-memory inputs
# into <out>/artifacts/<target>/ and its log into <out>/logs/<target>.log. A
# finding ends a libFuzzer run, so the target is started again on its corpus
# until its wall time is used up. Set TARGETS to run only some
# (TARGETS="levels sceneplay") and PREVIOUS to earlier output folders to start
# from what they found.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-fuzz}
SECONDS_EACH=${2:-1800}
OUT=${3:-$BUILD/fuzz-run}
TARGETS=${TARGETS:-$(cd "$BUILD/fuzz" && ls fuzz_* | sed 's/^fuzz_//')}
mkdir -p "$OUT/logs" "$OUT/bin"
# The run works on copies, so that the build can go on while it runs.
for t in $TARGETS; do cp "$BUILD/fuzz/fuzz_$t" "$OUT/bin/"; done

run_target() {
  local t=$1 end=$(( $(date +%s) + SECONDS_EACH )) runs=0
  local seeds=()
  [ -d "$BUILD/fuzz/corpus/$t" ] && seeds+=("$BUILD/fuzz/corpus/$t")
  [ -d "fuzz/corpus/$t" ] && seeds+=("fuzz/corpus/$t")
  # PREVIOUS: the output folders of earlier runs, whose corpora seed this one.
  for prev in ${PREVIOUS:-}; do [ -d "$prev/corpus/$t" ] && seeds+=("$prev/corpus/$t"); done
  mkdir -p "$OUT/corpus/$t" "$OUT/artifacts/$t"
  : > "$OUT/logs/$t.log"
  while [ "$(date +%s)" -lt "$end" ] && [ "$runs" -lt 50 ]; do
    runs=$((runs + 1))
    echo "=== run $runs at $(date -u +%H:%M:%S)" >> "$OUT/logs/$t.log"
    # The JPEG reader writes a line per refused input on stderr: -close_fd_mask=2
    # drops those, while libFuzzer and the sanitizers write their reports to
    # a copy of it. Elsewhere stderr stays (an assertion's report). The
    # targets that play levels keep caches between inputs (terrain, roads),
    # which libFuzzer's leak check takes for leaks and runs every new input
    # twice for: they run without it.
    # A played level takes seconds an input under the sanitizers (the show's
    # up to 15 s alone); a world filled to its capacity with every body piled
    # in one place plays its 200 ticks in 10 s plain and near 4 minutes under
    # the sanitizers, more on a busy machine: those targets count an input as
    # hung only after ten minutes.
    local leaks=1 timeout=60 mask=0
    case $t in levels|sceneplay|downloadlevel|levelplay) leaks=0 timeout=600 ;; editor) leaks=0 ;; jpeg) mask=2 ;; esac
    SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=offscreen \
      nice -n 10 "$OUT/bin/fuzz_$t" -rss_limit_mb=2048 -max_total_time=$(( end - $(date +%s) )) -timeout=$timeout \
        -detect_leaks=$leaks -close_fd_mask=$mask -print_final_stats=1 -artifact_prefix="$OUT/artifacts/$t/" \
        "$OUT/corpus/$t" "${seeds[@]}" >> "$OUT/logs/$t.log" 2>&1
    echo "=== exit $? at $(date -u +%H:%M:%S)" >> "$OUT/logs/$t.log"
  done
}

for t in $TARGETS; do
  run_target "$t" &
  echo "$t: pid $! log $OUT/logs/$t.log"
done
wait

# One line a target: libFuzzer runs, executions (the last count of each run),
# coverage (the last "cov:" libFuzzer reported), findings (files in its
# artifacts folder besides slow inputs) and peak RSS (the largest "rss:"
# libFuzzer reported).
printf '%-14s %5s %12s %8s %8s %9s\n' target runs execs coverage findings peak_rss
for t in $TARGETS; do
  awk -v t="$t" -v findings="$(ls "$OUT/artifacts/$t" 2>/dev/null | grep -vc "^slow-unit")" '
    /^=== run/ { runs++; total += last; last = 0 }
    /^#[0-9]+/ { n = substr($1, 2) + 0; if (n > last) last = n }
    / cov: [0-9]+/ { for (i = 1; i < NF; i++) if ($i == "cov:") cov = $(i + 1) + 0 }
    /stat::number_of_executed_units:/ { if ($2 + 0 > last) last = $2 + 0 }
    /rss: [0-9]+Mb/ { for (i = 1; i < NF; i++) if ($i == "rss:") { r = $(i + 1) + 0; if (r > peak) peak = r } }
    /stat::peak_rss_mb:/ { if ($2 + 0 > peak) peak = $2 + 0 }
    END { total += last; printf "%-14s %5d %12d %8d %8d %7dMB\n", t, runs, total, cov, findings, peak }
  ' "$OUT/logs/$t.log"
done
