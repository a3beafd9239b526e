#!/bin/sh
# The patch script, simulated; SimRoot.install_patch_script puts it in WORK_DIR.
# `kelp.sh patch` with SRC naming the patch folder keeps a copy of what it was given in
# $SIM_STATE/kelp_seen, prints $SIM_STATE/kelp_stdout and kelp_stderr, waits kelp_delay
# seconds and, while $SIM_STATE/kelp_hold exists, for its removal (writing its pid to
# kelp_running meanwhile), and exits with kelp_status (default 0). A run that succeeds
# appends its patch file names to kelp_applied.
. "$KELPD_ROOT/sim/lib.sh"
sim_record kelp.sh "$@" "SRC=$(sim_unroot "$SRC")"
rm -rf "$SIM_STATE/kelp_seen"
mkdir -p "$SIM_STATE/kelp_seen"
cp "$SRC"/* "$SIM_STATE/kelp_seen/" 2>/dev/null
[ -f "$SIM_STATE/kelp_stdout" ] && cat "$SIM_STATE/kelp_stdout"
[ -f "$SIM_STATE/kelp_stderr" ] && cat "$SIM_STATE/kelp_stderr" >&2
sleep "$(sim_knob kelp_delay 0)"
if [ -f "$SIM_STATE/kelp_hold" ]; then
    echo $$ > "$SIM_STATE/kelp_running"
    while [ -f "$SIM_STATE/kelp_hold" ]; do sleep 0.05; done
fi
status=$(sim_knob kelp_status 0)
[ "$status" = 0 ] && ls "$SRC" | tr '\n' ' ' >> "$SIM_STATE/kelp_applied" && echo >> "$SIM_STATE/kelp_applied"
exit "$status"
