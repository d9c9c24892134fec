#!/bin/sh
# The worker pool against OpenMP's wait policies and spin counts, on all processors and on two
# (taskset), the starting views at 1080p with 20 ms of idle before each frame. Each run
# alternates the pool and OpenMP frame by frame, so each line pair was measured side by side.
#   bench/pool-bench.sh [build dir]
set -eu
bench=${1:-build}/bench/pool_bench
frames=${FRAMES:-30}
for cpus in all 0,1; do
    if [ "$cpus" = all ]; then run=""; else run="taskset -c $cpus"; fi
    for spin in 0 50 200; do
        $run "$bench" "$frames" 20 "cpus $cpus, pool spin $spin us, OpenMP default" "$spin"
    done
    for policy in "OMP_WAIT_POLICY=passive" "OMP_WAIT_POLICY=active" "GOMP_SPINCOUNT=0" "GOMP_SPINCOUNT=10000" \
                  "GOMP_SPINCOUNT=1000000"; do
        env "$policy" $run "$bench" "$frames" 20 "cpus $cpus, pool spin 50 us, $policy" 50
    done
done
