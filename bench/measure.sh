# Shared by the bench scripts, sourced with work (a scratch folder) and
# timer (/usr/bin/time) set.

# measure OUT COMMAND...: runs it in the work folder; appends "seconds kib"
# to OUT: the wall-clock time to a tenth of a millisecond (time's own %e
# has only hundredths), the peak resident size from time.
measure() {
    local out=$1 start end
    shift
    # bash's own clock, read without starting a process: a date process on
    # each side would add its own start to a run of a few milliseconds.
    pushd "$work" >/dev/null
    start=$EPOCHREALTIME
    "$timer" -f "%M" -o "$work/last" "$@" >/dev/null 2>"$work/err" || {
        echo "$(basename "$0"): failed: $* ($(head -c 300 "$work/err"))" >&2
        exit 1
    }
    end=$EPOCHREALTIME
    popd >/dev/null
    # Microseconds, whatever the locale's decimal point.
    start=${start/[.,]/} end=${end/[.,]/}
    echo "$(awk -v n=$((10#$end - 10#$start)) 'BEGIN { printf "%.4f", n / 1e6 }') $(tail -n 1 "$work/last")" >>"$out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# peak OUT: the largest peak resident size in OUT, in MiB.
peak() { cut -d' ' -f2 "$1" | sort -n | tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }'; }
