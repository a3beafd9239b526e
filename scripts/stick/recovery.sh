# kelpd's install, uninstall or collect stick, written by scripts/make-stick. kelpd serve
# starts it as "busybox setsid sh <stick>/recovery.sh" with its output on /dev/null; it
# runs in the unit's shell and uses busybox for the rest. Its first line in kelp/install.log
# on the stick and in stick.log in kelpd's working folder says that it started, its last
# what it did or refused and, after a refusal, how to go on.
#
# Every file it uses is checked against kelp/SHA1SUMS first. An install runs the new
# binary once (its usage line), copies it beside the installed one, keeps the installed
# one as kelpd.prev and renames the new one over it, then restarts kelpd serve and waits
# for the new serve's banner and for it to stay up; only then does it write
# installed.version. A new binary that does not serve is replaced by kelpd.prev again,
# and kelpd.prev's serve started. A power cut at any point leaves kelpd, kelpd.prev or
# both able to serve, and the start-up entry falls back to kelpd.prev by itself. Nothing
# is written through a link or into a file or folder that another user owns or may write.

. ./common.sh

# Written by scripts/make-stick: seconds to wait for a serve's banner; a simulated
# unit's tests stop the script at a named step.
WAIT=@WAIT@
SIMULATED=@SIMULATED@

INIT_RC=$R/system/etc/init/kelpd.rc
case "$0" in
*/*) STICK=${0%/*} ;;
*) STICK=. ;;
esac
STICK=$(cd "$STICK" && pwd)
cd /  # so that nothing started here holds the stick
AGAIN="to try again, use a stick of another VERSION, or reboot with this one in"

log() {
    line="$($BB date -u '+%Y-%m-%d %H:%M:%SZ') $*"
    printf '%s\n' "$line" >>"$STICK/kelp/install.log" 2>/dev/null
    append_work stick.log "$line"
}

# On the simulated unit, waits at step $1 while the test's sim/stop_at names it.
step() {
    [ "$SIMULATED" = 1 ] && [ "$($BB cat "$R/sim/stop_at" 2>/dev/null)" = "$1" ] || return 0
    echo "$1" >"$R/sim/stopped_at"
    while [ "$($BB cat "$R/sim/stop_at" 2>/dev/null)" = "$1" ]; do $BB usleep 100000; done
}

VERSION=$($BB cat "$STICK/kelp/VERSION" 2>/dev/null)
if [ -e "$STICK/kelp/UNINSTALL" ]; then
    ACTION=uninstall
    NEEDED="kelp/VERSION kelp/UNINSTALL"
elif [ -e "$STICK/kelp/COLLECT" ]; then
    ACTION=collect
    NEEDED="kelp/VERSION kelp/COLLECT"
else
    ACTION=install
    NEEDED="kelp/VERSION kelp/kelpd kelp/99kelpd"
fi

fail() {
    [ "$ACTION" != install ] || in_bin_folder $BB rm -f kelpd.new kelpd.prev.new 2>/dev/null
    $BB rm -f "$ENTRY.new" 2>/dev/null
    log "kelpd $VERSION $ACTION refused: $*; nothing changed; $AGAIN"
    exit 1
}

check_sums() {
    [ -f "$STICK/kelp/SHA1SUMS" ] || fail "no kelp/SHA1SUMS"
    for f in $NEEDED; do
        [ -f "$STICK/$f" ] || fail "$f is missing"
        $BB grep -q "^[0-9a-f]\{40\}  $f\$" "$STICK/kelp/SHA1SUMS" \
            || fail "kelp/SHA1SUMS has no sum of $f"
    done
    out=$(cd "$STICK" && $BB sha1sum -c kelp/SHA1SUMS 2>/dev/null) \
        || fail "wrong sum of$(printf '%s\n' "$out" | $BB sed -n 's/: FAILED$//p' | $BB tr '\n' ' ' | $BB sed 's/^/ /; s/ $//')"
}

# WORK_DIR and the binary's folder, as root must find them before writing in them.
check_folders() {
    trusted_folder "$WORK" ||
        fail "$(unit "$WORK") is not a folder root can trust (a link, another user's, or writable by others)"
    $BB mkdir -p "${BIN%/*}" || fail "cannot make $(unit "${BIN%/*}")"
    trusted_folder "${BIN%/*}" ||
        fail "$(unit "${BIN%/*}") is not a folder root can trust (a link, another user's, or writable by others)"
    for f in installed.version .installed.version.new stick.log; do
        (enter "$WORK" && writable_name "$f") || fail "$(unit "$WORK/$f") is a link or another user's file"
    done
    for f in kelpd kelpd.new kelpd.prev kelpd.prev.new kelpd.back; do
        (enter "${BIN%/*}" && writable_name "$f") || fail "$(unit "${BIN%/*}/$f") is a link or another user's file"
    done
}

stop_serve() {
    pids=$(serve_pids)
    [ -n "$pids" ] || return 0
    $BB kill $pids 2>/dev/null
    n=0
    while [ -n "$(serve_pids)" ]; do
        n=$((n + 1))
        [ $n -eq 50 ] && $BB kill -9 $pids 2>/dev/null
        [ $n -le 100 ] || return 1
        $BB usleep 100000
    done
}

start_serve() {
    $BB setsid "$BIN" serve </dev/null >/dev/null 2>&1 &
}

log_size() {
    n=$(enter "$WORK" && $BB wc -c <kelpd.log 2>/dev/null) || n=0
    echo $((n))
}

# The event log from byte $1 on (from the same place in the rotated file when it rotated).
log_since() {
    (enter "$WORK" || exit
        if [ "$(log_size)" -ge "$1" ]; then
            $BB tail -c +$(($1 + 1)) kelpd.log
        else
            $BB tail -c +$(($1 + 1)) kelpd.log.1
            $BB cat kelpd.log
        fi) 2>/dev/null
}

# Restarts kelpd serve and sees it serve version $1 (empty: any): its banner within WAIT
# seconds, and up through SETTLE seconds after. Otherwise WHY says what happened.
restart_and_watch() {
    from=$(log_size)
    stop_serve || log "kelpd serve did not stop; starting the next one anyway"
    start_serve
    step restarted
    t=$(seconds) gone=0
    until log_since "$from" | $BB grep -qF "${1:+kelpd $1} serving on "; do
        if [ $(($(seconds) - t)) -ge "$WAIT" ]; then
            WHY="no banner${1:+ of kelpd $1} within ${WAIT}s"
            return 1
        fi
        # No serve for two seconds on end: it ended before its banner.
        if [ -n "$(serve_pids)" ]; then gone=0; else gone=$((gone + 1)); fi
        if [ $gone -ge 10 ]; then
            WHY="kelpd serve ended without a banner${1:+ of kelpd $1}"
            return 1
        fi
        $BB usleep 200000
    done
    step banner
    pids=$(serve_pids)
    t=$(seconds)
    while [ $(($(seconds) - t)) -lt "$SETTLE" ]; do
        for p in ${pids:-none}; do
            alive "$p" || { WHY="kelpd serve${1:+ $1} ended within ${SETTLE}s of its banner"; return 1; }
        done
        $BB sleep 1
    done
}

# Runs "$2"... for at most $1 seconds, where the unit's busybox has timeout.
bounded() {
    secs=$1
    shift
    if $BB timeout 1 true 2>/dev/null; then $BB timeout "$secs" "$@"; else "$@"; fi
}

# Runs $1 as the unit will (no arguments): it must print kelpd's usage line and exit 0.
check_runs() {
    out=$(bounded 10 "$1" </dev/null 2>&1)
    rc=$?
    first=$(printf '%s\n' "$out" | $BB head -n 1 | $BB cut -c 1-80)
    case "$rc:$first" in
    "0:usage: kelpd serve "*) ;;
    *) fail "kelp/kelpd does not run here (exit status $rc${first:+, \"$first\"})" ;;
    esac
    carried=$(binary_version "$1")
    [ "$carried" = "$VERSION" ] || fail "kelp/kelpd carries version ${carried:-none}, not $VERSION"
}

on_system() {
    if $BB touch "$R/system/.kelp-rw" 2>/dev/null; then
        $BB rm -f "$R/system/.kelp-rw"
        "$@"
        return
    fi
    $BB mount -o remount,rw /system || return 1
    "$@"
    rc=$?
    $BB mount -o remount,ro /system
    return $rc
}

# The stick's start-up entry replaces ours (an earlier stick's); an init service
# definition that the technician wrote instead is left alone.
write_entry() {
    $BB mkdir -p "${ENTRY%/*}" && $BB rm -f "$ENTRY.new" &&
        $BB cp "$STICK/kelp/99kelpd" "$ENTRY.new" &&
        $BB chmod 755 "$ENTRY.new" && $BB mv -f "$ENTRY.new" "$ENTRY"
}

remove_entries() {
    $BB rm -f "$ENTRY" "$INIT_RC"
}

# The entry's keeper from now on, not only from the next boot; it waits while this serve runs.
start_keeper() {
    [ -f "$ENTRY" ] && [ -z "$(keeper_pids)" ] || return 0
    $BB setsid "$R/system/bin/sh" "$ENTRY" keep </dev/null >/dev/null 2>&1 &
}

in_bin_folder() {
    (enter "${BIN%/*}" && "$@")
}

copy_new() {
    $BB rm -f kelpd.new && $BB cp "$STICK/kelp/kelpd" kelpd.new && $BB chmod 755 kelpd.new &&
        $BB sync && $BB cmp -s "$STICK/kelp/kelpd" kelpd.new
}

# kelpd.prev: the binary that served before this install. An install that is run again
# (after a power cut) keeps the kelpd.prev it made the first time.
keep_previous() {
    [ -f kelpd ] && ! $BB cmp -s kelpd kelpd.new || return 0
    $BB rm -f kelpd.prev.new && $BB ln kelpd kelpd.prev.new && $BB mv -f kelpd.prev.new kelpd.prev
}

switch() {
    $BB mv -f kelpd.new kelpd && $BB sync
}

install() {
    if [ "$(read_work installed.version)" = "$VERSION" ] && $BB cmp -s "$STICK/kelp/kelpd" "$BIN"; then
        log "kelpd $VERSION is installed already; nothing to do"
        exit 0
    fi
    check_folders
    err=$(in_bin_folder copy_new 2>&1) || fail "cannot copy kelp/kelpd to $(unit "$BIN.new")${err:+: $err}"
    step copied
    check_runs "$BIN.new"
    if [ ! -e "$INIT_RC" ]; then
        on_system write_entry || fail "cannot write the start-up entry $(unit "$ENTRY")"
    fi
    step entry
    in_bin_folder keep_previous || fail "cannot keep $(unit "$BIN") as $(unit "$BIN.prev")"
    # A kelpd older than its version marker is known by installed.version, and by any banner.
    previous=$(binary_version "$BIN.prev")
    banner=$previous
    [ -n "$previous" ] || previous=$(read_work installed.version)
    step kept
    in_bin_folder switch || fail "cannot rename $(unit "$BIN.new") to $(unit "$BIN")"
    step switched
    if restart_and_watch "$VERSION"; then
        write_installed_version "$VERSION" || log "kelpd $VERSION installed, but installed.version could not be written"
        step recorded
        log "kelpd $VERSION installed as $(unit "$BIN"); kelpd serve restarted"
        start_keeper
        exit 0
    fi
    roll_back
}

roll_back() {
    failed=$WHY
    if [ ! -f "$BIN.prev" ]; then
        log "kelpd $VERSION installed as $(unit "$BIN"), but it does not serve ($failed) and no earlier kelpd is kept to roll back to"
        exit 1
    fi
    in_bin_folder put_back_previous || log "cannot put $(unit "$BIN.prev") back as $(unit "$BIN")"
    step restored
    restart_and_watch "$banner" || log "kelpd ${previous:-$(unit "$BIN.prev")} does not serve either ($WHY)"
    [ -z "$previous" ] || write_installed_version "$previous" || log "installed.version could not be written"
    log "kelpd $VERSION did not serve ($failed); rolled back to ${previous:-$(unit "$BIN.prev")}: kelpd serve restarted; $AGAIN"
    start_keeper
    exit 1
}

uninstall() {
    pids=$(keeper_pids)
    [ -z "$pids" ] || $BB kill $pids 2>/dev/null
    stop_serve || fail "kelpd serve did not stop"
    [ ! -x "$BIN" ] || "$BIN" ap-down </dev/null >/dev/null 2>&1
    on_system remove_entries || log "cannot remove the start-up entries $(unit "$ENTRY") $(unit "$INIT_RC")"
    in_bin_folder $BB rm -f kelpd kelpd.new kelpd.prev kelpd.prev.new kelpd.back || log "cannot remove $(unit "$BIN")"
    write_installed_version "uninstalled" || log "installed.version could not be written"
    log "kelpd uninstalled by the $VERSION stick: serve stopped, hotspot down, $(unit "$BIN") and its start-up entry removed"
}

# Standard input to standard output with every occurrence of the passphrase KEY masked.
mask() {
    KEY=$KEY $BB awk 'ENVIRON["KEY"] != "" {
        k = ENVIRON["KEY"]; out = ""
        while ((i = index($0, k)) > 0) { out = out substr($0, 1, i - 1) "********"; $0 = substr($0, i + length(k)) }
        $0 = out $0
    } { print }'
}

# File $1 of WORK_DIR into folder $2, masked; only root's own regular files, so that a
# planted link cannot carry another file onto the stick.
copy_work() {
    (enter "$WORK" && [ -f "$1" ] && writable_name "$1" && mask <"$1" >"$2/$1") 2>/dev/null
}

# The working folder's logs and state and the unit's own, into kelp-logs/SERIAL-TIME on
# the stick: written as .SERIAL-TIME.part and renamed when whole. Neither the
# passphrase nor ap.key leaves the unit.
collect() {
    trusted_folder "$WORK" ||
        fail "$(unit "$WORK") is not a folder root can trust (a link, another user's, or writable by others)"
    serial=$("$R/system/bin/getprop" ro.serialno 2>/dev/null | $BB tr -cd 'A-Za-z0-9._-')
    name="${serial:-unit}-$($BB date -u '+%Y%m%dT%H%M%SZ')"
    out="$STICK/kelp-logs"
    part="$out/.$name.part"
    $BB mkdir -p "$out" && $BB rm -rf "$part" && $BB mkdir "$part" || fail "cannot make $(unit "$part") on the stick"
    KEY=$(read_work ap.key)
    for f in kelpd.log kelpd.log.1 stick.log patch_state patch.log installed.version \
        aa_rec.txt aa_rec.txt.1 aa_rec.txt.2 hostapd.log dnsmasq.log \
        $(enter "$WORK" && $BB ls -t apdeath_*.txt 2>/dev/null | $BB head -n 3); do
        copy_work "$f" "$part"
    done
    bounded 30 "$BIN" status </dev/null 2>&1 | mask >"$part/status.txt"
    $BB cat "$R/proc/sys/kernel/random/boot_id" >"$part/boot_id" 2>/dev/null
    $BB cat "$R/proc/uptime" >"$part/uptime" 2>/dev/null
    $BB df -k "$WORK" >"$part/df.txt" 2>/dev/null
    $BB sync
    $BB mv "$part" "$out/$name" && $BB sync || fail "cannot rename $(unit "$part") on the stick"
    log "kelpd logs collected into kelp-logs/$name on the stick"
}

log "kelpd $VERSION $ACTION stick started from $(unit "$STICK")"
check_sums
$ACTION
