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
