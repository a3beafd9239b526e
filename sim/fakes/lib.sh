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
