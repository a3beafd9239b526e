#!/system/bin/sh
# kelpd serve at start-up, kept running; written by kelpd's install stick, removed by its
# uninstall stick. The unit's init.d runs it with no argument: it starts its keeper in a
# session of its own and returns. The keeper starts kelpd serve, and again whenever it
# ends, after a pause that doubles with each quick failure in a row; it waits while
# another serve holds the ports, and when a newly installed binary fails at start again
# and again it puts the previous one (kelpd.prev) back.

. ./common.sh

# A serve that settled names the installed version: after a power cut between an
# install's rename and its record, installed.version still names the binary it replaced.
note_serving() {
    running=$(binary_version "$BIN")
    recorded=$(read_work installed.version)
    [ -n "$running" ] && [ "$recorded" != "$running" ] || return 0
    write_installed_version "$running" &&
        stick_log "installed.version said ${recorded:-nothing}; now $running, the version of $(unit "$BIN") that serves"
}

# The file at $1 (an install renames a new one in place; a roll-back links kelpd.prev).
file_id() {
    set -- $($BB ls -i "$1" 2>/dev/null)
    echo "${1:-none}"
}

# A binary that is not kelpd.prev and ended FALLBACK times in a row within SETTLE
# seconds is taken for a failed install, unless it has been replaced meanwhile.
fall_back() {
    [ -f "$BIN.prev" ] && ! $BB cmp -s "$BIN" "$BIN.prev" || return 1
    new=$(binary_version "$BIN")
    old=$(binary_version "$BIN.prev")
    # Last before the rename, so that an install's own rename is hardly ever undone.
    [ "$(file_id "$BIN")" = "$ran" ] || return 1
    put_back_previous || return 1
    # A kelpd older than its version marker: installed.version is left as it is.
    [ -z "$old" ] || write_installed_version "$old"
    stick_log "kelpd serve${new:+ $new} ended $FALLBACK times within ${SETTLE}s of its start; rolled back to ${old:-the previous binary} ($(unit "$BIN.prev"))"
}

keep() {
    fails=0 failing=
    while :; do
        # Another serve holds the ports: not this keeper's to restart, nor a failure. Its
        # end is watched by its /proc entry alone, which costs nothing but the sleep.
        while pids=$(serve_pids) && [ -n "$pids" ]; do
            for p in $pids; do
                while [ -d "/proc/$p" ]; do $BB sleep 1; done
            done
        done
        start=$(seconds) ran=$(file_id "$BIN")
        "$BIN" serve </dev/null >/dev/null 2>&1 &
        pid=$!
        while [ $(($(seconds) - start)) -lt "$SETTLE" ] && alive $pid; do $BB sleep 1; done
        ! alive $pid || note_serving
        wait $pid
        [ -z "$(serve_pids)" ] || continue
        if [ $(($(seconds) - start)) -ge "$SETTLE" ]; then
            fails=0
        else
            # Only failures of this one binary count towards its fall-back.
            [ "$ran" = "$failing" ] || fails=0 failing=$ran
            fails=$((fails + 1))
            if [ $fails -ge $FALLBACK ] && fall_back; then
                fails=0
            fi
        fi
        pause=1 n=1
        while [ $n -lt $fails ] && [ $pause -lt "$MAX_PAUSE" ]; do
            pause=$((pause * 2)) n=$((n + 1))
        done
        [ $pause -le "$MAX_PAUSE" ] || pause=$MAX_PAUSE
        $BB sleep $pause
    done
}

case "${1:-}" in
keep) cd / && keep ;;
"") [ -n "$(keeper_pids)" ] || $BB setsid "$R/system/bin/sh" "$ENTRY" keep </dev/null >/dev/null 2>&1 & ;;
esac
