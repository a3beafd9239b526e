"""A private certification authority made at test time with the `openssl` command; its
keys live only in the test's temporary folder."""

import subprocess
from pathlib import Path


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


class TestAuthority:
    """`ca_pem` is the root to trust; `issue` makes a server certificate signed by it."""

    def __init__(self, folder, name="kelpsim test authority"):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.ca_pem = self.folder / "ca.pem"
        self.ca_key = self.folder / "ca.key"
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                 "-nodes", "-keyout", self.ca_key, "-out", self.ca_pem, "-days", "30",
                 "-subj", f"/CN={name}",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=self.folder)
        self._serial = 0

    def issue(self, *names):
        """(certificate chain file, key file) for the DNS names or IP addresses given."""
        self._serial += 1
        stem = self.folder / f"server{self._serial}"
        key, csr, pem, ext = (stem.with_suffix(s) for s in (".key", ".csr", ".pem", ".ext"))
        alt = ",".join(("IP:" if n[0].isdigit() or ":" in n else "DNS:") + n for n in names)
        ext.write_text(f"subjectAltName={alt}\nbasicConstraints=CA:FALSE\n"
                       "extendedKeyUsage=serverAuth\n")
        _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", key, "-out", csr, "-subj", f"/CN={names[0]}", cwd=self.folder)
        _openssl("x509", "-req", "-in", csr, "-CA", self.ca_pem, "-CAkey", self.ca_key,
                 "-set_serial", str(self._serial), "-days", "30", "-extfile", ext,
                 "-out", pem, cwd=self.folder)
        return pem, key
