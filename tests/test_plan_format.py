"""Runs the examples of docs/plan-format.md, so that the page stays true."""

import json
import re
from pathlib import Path

import pytest

import demo
from conftest import PATIENCE, checked_host
from quillet import frames

PAGE = (Path(__file__).parents[1] / "docs/plan-format.md").read_text()
BLOCKS = re.findall(r"^```\w+ ([\w ]+)\n(.*?)^```", PAGE, re.MULTILINE | re.DOTALL)
CONFIG = dict(BLOCKS)["config"]
OTHER_EXECUTOR = "http://node2:7000"


def examples():
    """Each plan, with the blocks that follow it by their labels."""
    found = []
    for label, text in BLOCKS:
        if label == "plan":
            found.append({})
        if found:
            found[-1][label] = text
    return found


@pytest.fixture(scope="module")
def shop():
    with checked_host(tables=demo.TABLES) as host:
        yield host


@pytest.mark.parametrize("example", examples(), ids=lambda example: json.loads(example["plan"])["name"])
def test_an_example_gives_what_the_page_shows(shop, example):
    plan = example["plan"].replace(OTHER_EXECUTOR, shop.url)
    with shop.client(timeout=PATIENCE) as client, client.prepared(plan, CONFIG) as task:
        bodies = [reply.body for reply in client.replies(task, example.get("params"))]
    blocks = [frames.decode(body) for body in bodies]
    assert all(block.types == json.loads(plan)["resultattrs"] for block in blocks)

    if "frame" in example:
        assert bodies == [bytes.fromhex("".join(line.split("  ")[0] for line in example["frame"].splitlines()))]
        return
    shown = example.get("ordered rows") or example["rows"]
    expected = [[cell.strip() for cell in line.split("|")] for line in shown.splitlines()]
    rows = [[str(value) for value in row] for block in blocks for row in block.rows()]
    arrange = list if "ordered rows" in example else sorted
    assert arrange(rows) == arrange(expected)
