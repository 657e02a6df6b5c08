"""The developer's script, where it answers without building."""

import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def test_an_unknown_bench_topic_is_refused_with_the_known_ones():
    done = subprocess.run([ROOT / "dev", "bench", "decimal", "nosuchtopic"], capture_output=True, text=True, check=False)
    topics = sorted(path.name.split("_bench.")[0] for path in (ROOT / "bench").glob("*_bench.*"))
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr == f"./dev bench: there is no topic 'nosuchtopic'; the topics are: {' '.join(topics)}\n"
