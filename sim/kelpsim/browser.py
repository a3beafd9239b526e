"""A real headless chromium for tests of pages: a fresh profile per run, nothing fetched
from outside, run inside a test's network namespace so that it reaches the page there."""

import os
import shutil
import subprocess
import tempfile

from kelpsim.waiting import BOUND


def chromium():
    return shutil.which("chromium")


def browse(place, url, *, dump_dom=False, screenshot=None, size="1200,900"):
    """Loads `url` in chromium inside `place`; the page's DOM as the browser built it
    (dump_dom), or a PNG written to `screenshot`."""
    profile = tempfile.mkdtemp(prefix="kelpd-chromium-")
    flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--disable-extensions",
             f"--user-data-dir={profile}", f"--window-size={size}"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # its sandbox refuses to start as root
    if dump_dom:
        flags.append("--dump-dom")
    if screenshot:
        flags.append(f"--screenshot={screenshot}")
    try:
        out = subprocess.run(["nsenter", f"--net=/proc/{place.pid}/ns/net", "--", chromium(),
                              *flags, url], capture_output=True, text=True, timeout=2 * BOUND,
                             stdin=subprocess.DEVNULL, env=dict(os.environ, HOME=profile))
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    assert out.returncode == 0, out.stderr
    return out.stdout
