"""The operator's page in a real headless browser: what it shows of units, sets and units
whose runs keep failing, and that no unit identifier can put markup into it."""

from html.parser import HTMLParser

import pytest

from kelpsim.browser import browse, chromium
from kelpsim.store import patch_set

pytestmark = pytest.mark.skipif(chromium() is None, reason="scripts/bootstrap installs chromium")

HOSTILE = ['<script>document.title="owned"</script>', '"><img src=x onerror=alert(1)>',
           "HU\u202e-reversed", "a&amp;b"]


class Tables(HTMLParser):
    """Rows of cell texts per table id, and every tag the browser built."""

    def __init__(self):
        super().__init__()
        self.tables, self.tags, self._table, self._cell = {}, [], None, None

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        if tag == "table":
            self._table = self.tables.setdefault(dict(attrs).get("id"), [])
        elif tag == "tr" and self._table is not None:
            self._table.append([])
        elif tag in ("td", "th"):
            self._cell = ""

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self._cell is not None:
            self._table[-1].append(self._cell)
            self._cell = None
        elif tag == "table":
            self._table = None

    def handle_data(self, data):
        if self._cell is not None:
            self._cell += data


def test_the_page_shows_units_sets_and_failing_runs_with_every_identifier_escaped(
        sqlite_fleet, tmp_path):
    fleet = sqlite_fleet
    fleet.publish("v1", patch_set(1))
    fleet.publish("v2", patch_set(2))
    fleet.command("default", "v1")
    fleet.command("stage", "v2", "25")
    fleet.start()
    for unit in HOSTILE:
        fleet.ask(unit)
    for _ in range(4):  # a unit whose runs fail asks again and again
        fleet.ask("HU-failing")

    dom = browse(fleet.place, "http://127.0.0.1:8380/", dump_dom=True)
    page = Tables()
    page.feed(dom)
    assert "script" not in page.tags and "img" not in page.tags
    assert "owned" not in dom.split("<body")[0]
    units = {row[0]: row for row in page.tables["units"][1:]}
    expected_ids = {*HOSTILE[:2], r"HU\u{202e}-reversed", "a&amp;b", "HU-failing"}
    assert set(units) == expected_ids
    assert units["HU-failing"][3] == "4"
    assert units["HU-failing"][4] in ("v1 (default)", "v2 (staged)")
    assert [row[0] for row in page.tables["failing"][1:]] == ["HU-failing"]
    sets = {row[0]: row[2] for row in page.tables["sets"][1:]}
    assert sets == {"v1": "default", "v2": "staged 25%"}

    shot = tmp_path / "page.png"
    browse(fleet.place, "http://127.0.0.1:8380/", screenshot=shot)
    assert shot.read_bytes().startswith(b"\x89PNG") and shot.stat().st_size > 10_000
