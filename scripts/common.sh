# Sourced by scripts/test and scripts/test-deep.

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

# The system tests that start every thread and every session path (label sanitized, the
# list in CMakeLists.txt) against a sanitized build, its log in that build's folder;
# every sanitizer report lands in the test's folder and fails that test.
#   sanitized_system_tests PRESET [COMMAND PREFIX...]
sanitized_system_tests() {
    local log=build/$1/system-tests.log
    if "${@:2}" ctest --preset "$1" -L sanitized >"$log" 2>&1; then
        echo "$1: $(grep -E 'tests passed' "$log")"
    else
        tail -n 200 "$log"
        echo "$1: FAILED (log $log)"
        return 1
    fi
}
