# Sourced by the scripts written in bash.

jobs=$(nproc)
step() { printf '\n== %s\n' "$*"; }

build() {
    local preset
    for preset in "$@"; do
        step "build ($preset)"
        cmake --preset "$preset" >/dev/null
        cmake --build --preset "$preset" -j "$jobs"
    done
}

# ASLR of newer kernels breaks TSan's memory layout; its runs have ASLR off.
no_aslr() { setarch "$(uname -m)" -R "$@"; }

# The running script's opening comment without its marks: what it does and its options.
script_help() { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; }

# A bad option: says which, then the help, on standard error; status 2.
usage_error() {
    echo "$(basename "$0"): bad option or argument: $1" >&2
    script_help >&2
    exit 2
}

# For a script that takes no options: -h/--help answers, anything else is refused.
no_options() {
    case ${1-} in
        -h | --help) script_help; exit 0 ;;
        ?*) usage_error "$1" ;;
    esac
}
