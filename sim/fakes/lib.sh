# Shared by every fake program of the simulated head unit. Sourced, not run.
# Fakes keep their state in $KELPD_ROOT/sim/state and never touch the real machine.

SIM_DIR="$KELPD_ROOT/sim"
SIM_STATE="$SIM_DIR/state"

# The text with every occurrence of the simulated root removed, so that recorded calls
# read exactly as they would on a real head unit.
sim_unroot() {
    _s=$1
    _out=
    while :; do
        case "$_s" in
        *"$KELPD_ROOT"*)
            _out="$_out${_s%%"$KELPD_ROOT"*}"
            _s=${_s#*"$KELPD_ROOT"}
            ;;
        *) break ;;
        esac
    done
    printf '%s' "$_out$_s"
}

# Appends one line, the program's name and arguments, to the calls log.
sim_record() {
    _line=$1
    shift
    for _a in "$@"; do _line="$_line $(sim_unroot "$_a")"; done
    printf '%s\n' "$_line" >> "$SIM_DIR/calls.log"
}

# The value of a knob, or $2 when it is not set.
sim_knob() {
    if [ -f "$SIM_STATE/$1" ]; then cat "$SIM_STATE/$1"; else printf '%s' "$2"; fi
}

sim_set() {
    printf '%s' "$2" > "$SIM_STATE/$1"
}

sim_unset() {
    rm -f "$SIM_STATE/$1"
}

# Starts a simulated process: the record $SIM_STATE/proc/NAME and an entry /proc/<pid>
# (cmdline, status) under the root. Arguments: NAME, then its argv. Prints the pid.
sim_spawn() {
    _pid=$(sim_knob next_pid 2000)
    sim_set next_pid $((_pid + 1))
    mkdir -p "$SIM_STATE/proc" "$KELPD_ROOT/proc/$_pid"
    printf '%s' "$_pid" > "$SIM_STATE/proc/$1"
    printf 'Name:\t%s\nPid:\t%s\n' "$1" "$_pid" > "$KELPD_ROOT/proc/$_pid/status"
    : > "$KELPD_ROOT/proc/$_pid/cmdline"
    for _a in "$@"; do printf '%s\0' "$(sim_unroot "$_a")" >> "$KELPD_ROOT/proc/$_pid/cmdline"; done
    printf '%s\n' "$_pid"
}

# Ends the simulated process NAME (its record and its /proc entry); false if none.
sim_reap() {
    [ -f "$SIM_STATE/proc/$1" ] || return 1
    _pid=$(cat "$SIM_STATE/proc/$1")
    rm -f "$SIM_STATE/proc/$1"
    case "$_pid" in
    '' | *[!0-9]*) ;;
    *) rm -rf "$KELPD_ROOT/proc/$_pid" ;;
    esac
}
