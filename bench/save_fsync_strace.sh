#!/bin/sh
# Counts the fsync and fdatasync system calls of the save benchmark with
# strace, as a check of the counts it prints itself:
#   bench/save_fsync_strace.sh BUILD_DIR [SAVES]
# The figures include the set-up (template import, 1000 stored questionnaires
# written in one transaction) and every measured save: run it with two numbers
# of saves and compare the difference of the totals with the counts the
# benchmark prints for the same saves.
build=${1:?build folder}
saves=${2:-200}
exec strace -f -c -e trace=fsync,fdatasync "$build/bench/save_bench" "$saves"
