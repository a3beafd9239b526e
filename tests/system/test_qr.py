"""qr: the module matrix of a text, read back by an independent decoder (zbar)."""

import subprocess

import pytest
from PIL import Image

from kelpsim import BOUND

USAGE = "usage: kelpd qr <TEXT>\n"
TOO_LONG = "QR_FAILED: QR generation error: data too long\n"
ALNUM = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:"
# Data codewords of a level M code, versions 1 to 10.
DATA_CODEWORDS_M = [16, 28, 44, 64, 86, 108, 124, 154, 182, 216]

def least_bits(data, version):
    """The fewest bits any cut of `data` into numeric, alphanumeric and byte segments
    takes at `version` (versions up to 9 share the count field widths)."""
    count_bits = {"num": 10, "alnum": 9, "byte": 8} if version <= 9 else \
        {"num": 12, "alnum": 11, "byte": 16}

    def fits(mode, b):
        if mode == "num":
            return chr(b).isdigit() and b < 128
        if mode == "alnum":
            return b < 128 and chr(b) in ALNUM
        return True

    def cost(mode, n):
        body = {"num": n // 3 * 10 + [0, 4, 7][n % 3], "alnum": n // 2 * 11 + n % 2 * 6,
                "byte": 8 * n}[mode]
        return 4 + count_bits[mode] + body

    best = [0] + [None] * len(data)
    for end in range(1, len(data) + 1):
        options = []
        for mode in ("num", "alnum", "byte"):
            start = end
            while start > 0 and fits(mode, data[start - 1]):
                start -= 1
                options.append(best[start] + cost(mode, end - start))
        best[end] = min(options)
    return best[len(data)]

def smallest_version(data):
    for version, codewords in enumerate(DATA_CODEWORDS_M, start=1):
        if least_bits(data, version) <= 8 * codewords:
            return version
    raise ValueError("test texts stay within version 10")

def decode(rows, path):
    """Draws the rows with a four-module quiet zone and reads them with zbarimg."""
    scale, quiet = 4, 4
    size = len(rows)
    image = Image.new("L", ((size + 2 * quiet) * scale,) * 2, 255)
    for y, row in enumerate(rows):
        for x, module in enumerate(row):
            if module == "1":
                for dy in range(scale):
                    for dx in range(scale):
                        image.putpixel(((x + quiet) * scale + dx, (y + quiet) * scale + dy), 0)
    image.save(path)
    result = subprocess.run(["zbarimg", "--quiet", "--raw", "-Sbinary", str(path)],
                            capture_output=True, timeout=2 * BOUND)
    assert result.returncode == 0, result.stderr
    return result.stdout

@pytest.mark.parametrize("text", [
    "hello, world",
    "31415926535897932384626433832795028841971693993751",
    "WIFI:T:WPA;S:HondaAA-C37E;P:s3cret pass;; order 12345678901234567890 ok",
    "Grüße aus Köln – 東京 ✓",
])
def test_qr_reads_back_as_the_text_in_the_smallest_version(kelpd, tmp_path, text):
    result = kelpd("qr", text)

    assert result.returncode == 0
    assert result.stderr == b""
    out = result.stdout.decode()
    assert out.endswith("\n")
    rows = out[:-1].split("\n")
    size = len(rows)
    assert all(len(r) == size and set(r) <= {"0", "1"} for r in rows)
    assert (size - 17) % 4 == 0
    data = text.encode()
    assert decode(rows, tmp_path / "code.png") == data
    assert (size - 17) // 4 == smallest_version(data)

@pytest.mark.parametrize("args, status, stdout_lines, stderr", [
    (("HELLO",), 0, 21, ""),
    (("1" * 3000,), 0, None, ""),
    (("a" * 3000,), 1, 0, TOO_LONG),
    ((), 1, 0, USAGE),
])
def test_qr_sizes_and_failures(kelpd, args, status, stdout_lines, stderr):
    result = kelpd("qr", *args)

    assert result.returncode == status
    assert result.stderr.decode() == stderr
    rows = result.stdout.decode().splitlines()
    if stdout_lines is not None:
        assert len(rows) == stdout_lines
    if status == 0:
        assert all(len(r) == len(rows) for r in rows)
        assert rows[0].startswith("1111111")
