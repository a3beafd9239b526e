# Shared by every fake program of the simulated head unit. Sourced, not run.
# Fakes keep their state in $KELPD_ROOT/sim/state and never touch the real machine.

SIM_DIR="$KELPD_ROOT/sim"
SIM_STATE="$SIM_DIR/state"

# The text with each path through a descriptor (/proc/self/fd/N/..., /proc/PID/fd/N/...)
# shown as the folder that it leads to, for the program that runs this: where the program
# really writes, whatever names the folder has come to have.
sim_through_fds() {
    _t=$1
    _o=
    while :; do
        case "$_t" in
        */proc/*/fd/*) ;;
        *) break ;;
        esac
        _o="$_o${_t%%/proc/*}"
        _t=${_t#*/proc/}
        _who=${_t%%/*}
        _rest=${_t#*/}
        case "$_who:$_rest" in
        self:fd/* | [0-9]*:fd/*) ;;
        *)
            _o="$_o/proc/"
            continue
            ;;
        esac
        _rest=${_rest#fd/}
        _n=${_rest%%/*}
        _t=${_rest#"$_n"}
        [ "$_who" = self ] && _who=$$
        _o="$_o$(readlink "/proc/$_who/fd/$_n" 2>/dev/null || printf '%s' "/proc/$_who/fd/$_n")"
    done
    printf '%s' "$_o$_t"
}

# The text with every occurrence of the simulated root removed, so that recorded calls
# read exactly as they would on a real head unit.
sim_unroot() {
    _s=$1
    case "$_s" in
    */proc/*/fd/*) _s=$(sim_through_fds "$_s") ;;
    esac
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

# The program's name and arguments on one line, as a head unit would show them.
sim_line() {
    _line=$1
    shift
    for _a in "$@"; do _line="$_line $(sim_unroot "$_a")"; done
    printf '%s' "$_line"
}

# Appends one line, the program's name and arguments, to the calls log; first, when the
# knob attack.NAME is set, the shell user (uid 2000 of the namespaces, kelpsim.shell_user)
# runs it as shell text, once.
sim_record() {
    printf '%s\n' "$(sim_line "$@")" >> "$SIM_DIR/calls.log"
    _attack="$SIM_STATE/attack.$1"
    if [ -f "$_attack" ] && mv "$_attack" "$_attack.ran" 2>/dev/null; then
        /usr/bin/setpriv --reuid=2000 --regid=2000 --clear-groups /bin/sh "$_attack.ran" \
            > "$_attack.out" 2>&1
    fi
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

# True on a head unit built with the real programs (kelpsim.real).
sim_is_real() {
    [ -f "$SIM_STATE/real" ]
}

# Starts a simulated process: the record $SIM_STATE/proc/NAME and an entry /proc/<pid>
# (cmdline, status) under the root. Arguments: NAME, then its argv. Prints the pid. With
# the real programs it is a real process of the daemon's PID namespace, named NAME, that
# only sleeps, so that the real busybox finds and kills it.
sim_spawn() {
    if sim_is_real; then
        mkdir -p "$SIM_DIR/bin" "$SIM_STATE/proc"
        ln -sf /bin/sleep "$SIM_DIR/bin/$1"
        "$SIM_DIR/bin/$1" 86400 </dev/null >/dev/null 2>&1 &
        printf '%s' "$!" > "$SIM_STATE/proc/$1"
        sim_link_proc "$!"
        printf '%s\n' "$!"
        return
    fi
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

# True while the process NAME runs: its record and, with the real programs, a live process
# of that name (the real killall ends the process and leaves the record).
sim_alive() {
    [ -f "$SIM_STATE/proc/$1" ] || return 1
    sim_is_real || return 0
    _pid=$(cat "$SIM_STATE/proc/$1")
    [ "$(cat "/proc/$_pid/comm" 2>/dev/null)" = "$1" ]
}

# The simulated root's /proc/PID made to show the real process PID (inside the daemon's
# namespaces /proc is its own PID namespace's), for kelpd's look at /proc/<pid>.
sim_link_proc() {
    rm -rf "$KELPD_ROOT/proc/$1"
    ln -s "/proc/$1" "$KELPD_ROOT/proc/$1"
}

# Runs the real PROGRAM with the arguments kelpd gave NAME: records the call as the fakes
# do and, in sim/real.log, its exit status and its output, which it passes on unchanged.
sim_real() {
    _name=$1 _program=$2
    shift 2
    sim_record "$_name" "$@"
    _out="$SIM_DIR/real.$$.out" _err="$SIM_DIR/real.$$.err"
    "$_program" "$@" >"$_out" 2>"$_err"
    _rc=$?
    _entry="$(sim_line "$_name" "$@") -> $_rc"
    _output=$(cat "$_out" "$_err" | sed 's/^/  | /')
    [ -z "$_output" ] || _entry="$_entry
$_output"
    # One write, so that calls running at once do not interleave their entries.
    printf '%s\n' "$_entry" >> "$SIM_DIR/real.log"
    cat "$_out"
    cat "$_err" >&2
    rm -f "$_out" "$_err"
    return "$_rc"
}

# Hands a hostapd.conf to the real hostapd. With no radio (an empty network namespace) it
# stops at the driver with status 1, but only after reporting each line it rejects as
# "Line N: ...". Keeps a copy of the file and the answer as sim/parsed.N.conf and .out;
# false, with what went wrong on standard output, for any such line or when the parser
# did not run as it should.
sim_parse_hostapd_conf() {
    _n=$(sim_knob parsed 0)
    sim_set parsed $((_n + 1))
    _out="$SIM_DIR/parsed.$_n.out"
    cp "$1" "$SIM_DIR/parsed.$_n.conf"
    if [ ! -x /usr/sbin/hostapd ] || ! _why=$(/usr/bin/unshare -n true 2>&1); then
        echo "cannot run hostapd's parser: ${_why:-no /usr/sbin/hostapd}" | tee "$_out"
        return 1
    fi
    /usr/bin/unshare -n /usr/bin/timeout 10 /usr/sbin/hostapd "$1" > "$_out" 2>&1
    _rc=$?
    grep -e '^Line [0-9]*: ' -e 'errors found in configuration file' "$_out" && return 1
    [ "$_rc" = 1 ] && return 0
    echo "hostapd's parser ended with $_rc: $(cat "$_out")"
    return 1
}
