"""What `cmake --install` of the store component puts in place: the program, a service
unit that runs it from there as its own user, and that user."""

import subprocess

from kelpsim.build import build_dir


def test_install_puts_the_program_its_service_and_its_user_in_place(tmp_path):
    prefix = tmp_path / "usr"  # a prefix of its own: nothing reaches the machine's /usr
    out = subprocess.run(["cmake", "--install", build_dir(), "--prefix", prefix,
                          "--component", "store"], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    program = prefix / "bin/kelpd-store"
    assert subprocess.run([program, "--help"], capture_output=True).returncode == 0
    service = (prefix / "lib/systemd/system/kelpd-store.service").read_text()
    settings = dict(line.split("=", 1) for line in service.splitlines() if "=" in line)
    assert settings["ExecStart"].startswith(f"{program} --db /var/lib/kelpd-store/store.db serve ")
    assert (settings["User"], settings["StateDirectory"], settings["Restart"]) == (
        "kelpd-store", "kelpd-store", "on-failure")
    assert settings["NoNewPrivileges"] == "yes" and settings["ProtectSystem"] == "strict"
    users = (prefix / "lib/sysusers.d/kelpd-store.conf").read_text()
    assert 'u kelpd-store - "kelpd patch store" /var/lib/kelpd-store' in users
