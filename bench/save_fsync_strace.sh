#!/bin/sh
# Counts the fsync and fdatasync system calls of the save benchmark with
# strace, as a check of the counts it prints itself:
#   bench/save_fsync_strace.sh BUILD_DIR [SAVES]
# The figures include the set-up (template import, 1000 stored questionnaires
# written in one transaction) and all four measured runs: run it with two
# numbers of saves and divide the difference of the totals by four times the
# difference of the numbers (100 and 50: 703 calls / 200 saves = 3.5, the mean
# of 5, 5, 2 and 2 that the benchmark prints).
build=${1:?build folder}
saves=${2:-200}
exec strace -f -c -e trace=fsync,fdatasync "$build/bench/save_bench" "$saves"
