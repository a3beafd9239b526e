"""USB sticks at the head unit's two mount points. A stick's recovery.sh notes each start
(its mount point and, when it goes on, that it finished) in sim/installers.log."""

import shutil

MOUNTS = ("/mnt/usbdrive1", "/mnt/usbdrive2")

RECOVERY = """#!/bin/sh
. "$KELPD_ROOT/sim/lib.sh"
here=$(sim_unroot "$(dirname "$0")")
echo "started $here" >> "$SIM_DIR/installers.log"
sleep {run_secs}
echo "finished $here" >> "$SIM_DIR/installers.log"
"""


def insert_stick(root, mount, version, uninstall=False, sums=True, run_secs=0):
    """A prepared stick (without SHA1SUMS when `sums` is false) of `version`; its
    installer runs for `run_secs` seconds."""
    root.write(f"{mount}/recovery.sh", RECOVERY.format(run_secs=run_secs), mode=0o755)
    root.write(f"{mount}/kelp/VERSION", version)
    if sums:
        root.write(f"{mount}/kelp/SHA1SUMS", "")
    if uninstall:
        root.write(f"{mount}/kelp/UNINSTALL", "")


def remove_stick(root, mount):
    shutil.rmtree(root.file(mount), ignore_errors=True)


def installer_events(root):
    """'started /mnt/usbdrive1' and 'finished /mnt/usbdrive1' lines, in order."""
    f = root.path / "sim/installers.log"
    return f.read_text().splitlines() if f.exists() else []
