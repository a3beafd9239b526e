# The settings and functions that kelpd's start-up entry and its sticks' installers share;
# scripts/make-stick writes them into both in place of their line ". ./common.sh".

R=${KELPD_ROOT:-}  # the simulated head unit's folder; empty on a unit
BB=$R/system/xbin/busybox
WORK=$R/data/local/tmp/kelp
BIN=$R/data/local/bin/kelpd
ENTRY=$R/system/etc/init.d/99kelpd
# Written by scripts/make-stick: a serve that ends within SETTLE seconds of its start
# failed quickly; pauses grow to MAX_PAUSE; FALLBACK quick failures of a binary that
# differs from kelpd.prev put kelpd.prev back.
SETTLE=@SETTLE@
MAX_PAUSE=@MAX_PAUSE@
FALLBACK=3

unit() {
    printf '%s\n' "${1#"$R"}"
}

# Pids of running kelpd serve processes (a zombie's empty command line does not match).
# Root's alone: another user's process of that name or command line is not ours to wait
# for or to stop.
serve_pids() {
    for p in $($BB pidof kelpd); do
        [ "$(owner "/proc/$p")" = 0 ] || continue
        case "$($BB tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)" in
        *" serve "*) echo "$p" ;;
        esac
    done
}

keeper_pids() {
    for d in /proc/[0-9]*; do
        case "$($BB tr '\0' ' ' <"$d/cmdline" 2>/dev/null)" in
        *"$ENTRY keep "*) [ "${d#/proc/}" = "$$" ] || [ "$(owner "$d")" != 0 ] || echo "${d#/proc/}" ;;
        esac
    done
}

# The version a kelpd file carries (its marker), read without running it.
binary_version() {
    LC_ALL=C $BB grep -ao 'KELPD-VERSION=[^[:cntrl:]]*' "$1" 2>/dev/null |
        $BB head -n 1 | $BB sed 's/^KELPD-VERSION=//'
}

seconds() {
    s=$($BB cat /proc/uptime)
    echo "${s%%.*}"
}

# Whether folder $1 is one root can trust: a real folder (not a link), root's, and
# writable by no one else.
trusted_folder() {
    [ -d "$1" ] && [ ! -L "$1" ] || return 1
    set -- $($BB ls -ldn "$1" 2>/dev/null)
    [ "$3" = 0 ] || return 1
    case "$1" in
    ?????w????* | ????????w?*) return 1 ;;
    esac
}

# Enters folder $1, one root can trust, as the folder its name leads to: refused when the
# name is, or was swapped for, a link between the look and the entry.
enter() {
    cd -P "$1" 2>/dev/null && [ ! -L "$1" ] && [ . -ef "$1" ] && trusted_folder .
}

owner() {
    set -- $($BB ls -ldn "$1" 2>/dev/null)
    echo "$3"
}

# Whether the name $1 in the current folder may be written by root: absent, or root's
# own regular file (never a link, never another user's file).
writable_name() {
    [ ! -L "$1" ] || return 1
    [ -e "$1" ] || return 0
    [ -f "$1" ] && [ "$(owner "$1")" = 0 ]
}

# File $1 of WORK_DIR, when it is root's own.
read_work() {
    (enter "$WORK" && writable_name "$1" && $BB cat "$1") 2>/dev/null
}

# Appends line $2 to file $1 of WORK_DIR, entered by its real path and checked first.
append_work() {
    (enter "$WORK" && writable_name "$1" &&
        printf '%s\n' "$2" >>"$1") 2>/dev/null
}

stick_log() {
    append_work stick.log "$($BB date -u '+%Y-%m-%d %H:%M:%SZ') $*"
}

# Replaces WORK_DIR's installed.version by $1: written whole under a fresh name, renamed.
write_installed_version() {
    (enter "$WORK" && writable_name installed.version &&
        $BB rm -f .installed.version.new && (set -C && printf '%s\n' "$1" >.installed.version.new) &&
        $BB mv -f .installed.version.new installed.version) 2>/dev/null
}

# Puts kelpd.prev back as kelpd in one rename; kelpd.prev stays.
put_back_previous() {
    (enter "${BIN%/*}" && writable_name kelpd.back &&
        $BB rm -f kelpd.back && $BB ln kelpd.prev kelpd.back && $BB mv -f kelpd.back kelpd) 2>/dev/null
}

alive() {
    [ -n "$($BB tr -d '\0' <"/proc/$1/cmdline" 2>/dev/null)" ]
}
