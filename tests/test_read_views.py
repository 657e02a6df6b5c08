"""Scans while client transactions commit, and plans that borrow a client's snapshot, on a host run with --control.

The table holds accounts whose balances add up to a constant. Writers move value between accounts, and open new
ones, in whole transactions; every committed state keeps the sum.
"""

import itertools
import json
import random
import re
import threading

import pytest

from conftest import wait_until
from quillet import QueryError
from quillet.plans import config, hash_join, index_scan, seq_scan, var

ROWS = 2000
BALANCE = 1000
OWNERS = 13
PAD = "x" * 150  # So that the table spans many pages, and a parallel scan has ranges to share out.
COLUMNS = {"id": "INT4", "balance": "INT8"}
SMALL_BLOCKS = config(batch_size=64)
QUIET = "ok views 0 metadata_locks 0 table_locks 0 writers 0"


def write_accounts(folder):
    columns = [{"name": "id", "type": "int"}, {"name": "owner", "type": "int"}, {"name": "balance", "type": "bigint"},
               {"name": "pad", "type": "varchar(200)"}]
    (folder / "db").mkdir()
    (folder / "db/accounts.json").write_text(json.dumps(
        {"columns": columns, "primary_key": ["id"], "indexes": [{"name": "by_owner", "columns": ["owner"]}]}))
    (folder / "db/accounts.csv").write_text("".join(f"{i},{i % OWNERS},{BALANCE},{PAD}\n" for i in range(ROWS)))


@pytest.fixture
def bank(start_host, tmp_path):
    write_accounts(tmp_path)
    return start_host(tables=tmp_path, control=True, options=["--innodb-lock-wait-timeout=1"])


def ok(host, command):
    answer = host.command(command)
    assert answer == "ok" or answer.startswith("ok "), f"{command}: {answer}"
    return answer[3:]


SCANS = ["serial", "parallel", "primary", "primary in parallel", "by owner", "by owner in parallel"]


def scan(kind, donor=0, columns=COLUMNS):
    """The ids and balances of the accounts, read by one kind of scan."""
    parallelism = 4 if kind.endswith("parallel") else 1
    if kind in ("serial", "parallel"):
        return seq_scan("db", "accounts", columns, parallelism=parallelism, snapshot_donor=donor)
    index, key = ("PRIMARY", "id") if kind.startswith("primary") else ("by_owner", "owner")
    return index_scan("db", "accounts", index, {key: "INT4"}, columns, parallelism=parallelism - 1,
                      snapshot_donor=donor)


def status(host):
    """What the host holds: its open read views, its metadata and table locks, and its writing transactions."""
    words = ok(host, "status").split()
    return dict(zip(words[::2], map(int, words[1::2])))


def self_join(donor):
    """Each account's id and balance, and its balance again from a second parallel scan of the table."""
    outer, inner = (seq_scan("db", "accounts", COLUMNS, parallelism=4, snapshot_donor=donor) for _ in range(2))
    targets = [var(1, "INT4", "OuterVar"), var(2, "INT8", "OuterVar"), var(2, "INT8", "InnerVar")]
    return hash_join(outer, inner, [var(1, "INT4", "OuterVar")], [var(1, "INT4", "InnerVar")], targets)


def balances(rows):
    """The rows of a scan by id, each id once."""
    found = dict(rows)
    assert len(found) == len(rows), "an account is read twice"
    return found


def is_committed_state(rows):
    found = balances(rows)
    return set(range(ROWS)) <= found.keys() and sum(found.values()) == ROWS * BALANCE


class Writers:
    """Two transactions at a time, one on even ids and one on odd ones, move value between three accounts and
    sometimes into a new one, their statements interleaved; one in five rolls back. `committed` is the balance of
    each committed account, changed under `lock` together with each commit."""

    def __init__(self, host, seed):
        self.host = host
        self.random = random.Random(seed)
        self.committed = {i: BALANCE for i in range(ROWS)}
        self.lock = threading.Lock()
        self.commits = self.rollbacks = 0
        self._new_ids = {0: itertools.count(ROWS, 2), 1: itertools.count(ROWS + 1, 2)}
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._write)
        self.failure = None

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *_):
        self._stopping.set()
        self._thread.join()
        assert self.failure is None, self.failure

    def snapshot(self):
        """A snapshot session, and the balances that it sees."""
        with self.lock:
            return int(ok(self.host, "snapshot")), dict(self.committed)

    def wait_for_commits(self, count):
        target = self.commits + count
        wait_until(lambda: self.commits >= target or self.failure)

    def _changes(self, parity):
        ids = sorted(self.random.sample(range(parity, ROWS, 2), 3))
        moved, opened = self.random.randrange(100), self.random.randrange(100)
        changes = {ids[0]: self.committed[ids[0]] - moved, ids[1]: self.committed[ids[1]] + moved}
        if self.random.random() < 0.3:
            changes[ids[2]] = self.committed[ids[2]] - opened
            changes[next(self._new_ids[parity])] = opened
        return changes

    def _statements(self, changes):
        # Deleting and inserting again in one transaction updates an account, and may move it to another owner.
        deletes = [f"delete {{}} db.accounts {i}" for i in sorted(changes) if i in self.committed]
        owner = self.random.randrange
        return deletes + [f"insert {{}} db.accounts {i},{owner(OWNERS)},{balance},{PAD}" for i, balance in changes.items()]

    def _write(self):
        try:
            while not self._stopping.is_set():
                changes = [self._changes(parity) for parity in (0, 1)]
                transactions = [ok(self.host, "begin") for _ in changes]
                statements = [[s.format(t) for s in self._statements(c)] for t, c in zip(transactions, changes)]
                for statement in itertools.chain(*itertools.zip_longest(*statements)):
                    if statement:
                        ok(self.host, statement)
                for transaction, change in zip(transactions, changes):
                    if self.random.random() < 0.2:
                        ok(self.host, f"rollback {transaction}")
                        self.rollbacks += 1
                        continue
                    with self.lock:
                        ok(self.host, f"commit {transaction}")
                        self.committed.update(change)
                        self.commits += 1
        except BaseException as error:  # noqa: BLE001 (the test reads it)
            self.failure = error


def test_every_scan_sees_a_committed_state_while_writers_commit(bank):
    scans_per_reader = 5
    counts = {kind: 0 for kind in SCANS}
    overlapped = []
    faults = []

    with Writers(bank, seed := random.randrange(2**32)) as writers:
        def read(order):
            try:
                with bank.client(timeout=60) as client:
                    for kind in order * scans_per_reader:
                        before = writers.commits
                        rows = client.query(scan(kind))
                        overlapped.append(writers.commits > before)
                        counts[kind] += 1
                        if not is_committed_state(rows):
                            faults.append(f"{kind}: {len(rows)} rows, sum {sum(balance for _, balance in rows)}")
            except Exception as error:  # noqa: BLE001 (a reader that fails is a fault, not a warning)
                faults.append(f"a reader failed: {error!r}")

        readers = [threading.Thread(target=read, args=(SCANS[i:] + SCANS[:i],)) for i in range(len(SCANS))]
        for reader in readers:
            reader.start()
        for reader in readers:
            reader.join()
        writers.wait_for_commits(1)

    print(f"seed {seed}: {sum(counts.values())} scans {counts}, {sum(overlapped)} of them while a transaction "
          f"committed; {writers.commits} commits, {writers.rollbacks} rollbacks")
    assert not faults, f"seed {seed}: {faults[:5]} of {len(faults)}"
    assert counts == {kind: len(SCANS) * scans_per_reader for kind in SCANS}
    assert any(overlapped)
    # What was rolled back left nothing, and every scan without a donor sees the accounts opened since.
    with bank.client(timeout=60) as client:
        for kind in SCANS:
            assert balances(client.query(scan(kind))) == writers.committed, kind
    assert len(writers.committed) > ROWS
    assert bank.command("status") == QUIET


def test_plans_that_borrow_a_snapshot_see_it_while_others_commit(bank):
    executions = 4
    checked = []
    with Writers(bank, seed := random.randrange(2**32)) as writers, bank.client(timeout=60) as client:
        writers.wait_for_commits(3)
        donor, seen = writers.snapshot()
        before = writers.commits
        borrowing = [(kind, client.prepare(scan(kind, donor))) for kind in SCANS]
        joined = client.prepare(self_join(donor))
        for _ in range(executions):
            writers.wait_for_commits(2)
            for kind, task in borrowing:
                assert balances(client.rows(task)) == seen, f"seed {seed}: {kind}"
                checked.append(kind)
            rows = client.rows(joined)
            assert {i: (first, second) for i, first, second in rows} == {i: (b, b) for i, b in seen.items()}
            assert len(rows) == len(seen)
            checked.append("self-join")
        commits_meanwhile = writers.commits - before

        # Without a donor, a plan sees what has been committed since.
        writers.wait_for_commits(20)
        with writers.lock:
            assert balances(client.query(scan("parallel"))) == writers.committed
            assert len(writers.committed) > len(seen)

        # A plan that names the donor once it is gone fails, and the host serves on; so does one prepared before
        # but first run after. The prepared ones that have run have their copies of its view, which last as long
        # as they do.
        never_run = client.prepare(scan("parallel", donor))
        ok(bank, f"release {donor}")
        gone = f"errno: 1094, message: Unknown thread id: {donor}"
        for plan in (scan("serial", donor), self_join(donor)):
            with pytest.raises(QueryError, match=gone):
                client.query(plan)
        with pytest.raises(QueryError, match=gone):
            client.rows(never_run)
        client.stop(never_run)
        for kind, task in borrowing:
            assert balances(client.rows(task)) == seen, f"seed {seed}: {kind}"
            client.stop(task)
        client.stop(joined)
        assert is_committed_state(client.query(scan("primary in parallel")))

    print(f"seed {seed}: {len(checked)} executions of {len(borrowing) + 1} prepared plans saw the donor's "
          f"snapshot of {len(seen)} accounts while {commits_meanwhile} transactions committed")
    assert commits_meanwhile >= 2 * executions
    assert bank.command("status") == QUIET


def test_a_lock_wait_times_out_and_the_end_of_input_rolls_back(bank):
    first, second = ok(bank, "begin"), ok(bank, "begin")
    ok(bank, f"delete {first} db.accounts 0")
    ok(bank, f"insert {first} db.accounts {ROWS},0,5,new")
    ok(bank, f"delete {first} db.accounts 1")
    ok(bank, f"insert {first} db.accounts 1,0,{BALANCE - 5},moved")
    timeout = "error: Lock wait timeout exceeded; try restarting transaction"
    assert bank.command(f"delete {second} db.accounts 0") == timeout
    assert bank.command(f"insert {second} db.accounts {ROWS},0,0,") == timeout
    ok(bank, f"delete {second} db.accounts 2")
    donor = int(ok(bank, "snapshot"))
    assert bank.command("status") == "ok views 1 metadata_locks 2 table_locks 0 writers 2"

    bank.end_commands()
    wait_until(lambda: "the control input has ended" in bank.log())
    with bank.client(timeout=60) as client:
        assert balances(client.query(scan("serial"))) == {i: BALANCE for i in range(ROWS)}
        with pytest.raises(QueryError, match=f"Unknown thread id: {donor}"):
            client.query(scan("by owner", donor))
        assert len(client.query(scan("by owner"))) == ROWS


def expired_tasks(host):
    lines = (line.partition("Stop expired tasks: ")[2] for line in host.log().splitlines())
    return {int(task) for line in lines for task in re.findall(r"\d+", line)}


def test_stop_and_expiry_during_writes_leave_no_lock_held(bank):
    # More than the transport's window holds, so that each scan is still reading when it is left.
    wide = COLUMNS | {"pad": "BINARY"}
    with bank.client(timeout=60) as client, bank.client(heartbeats=False, timeout=60) as silent:
        abandoned = {}
        with Writers(bank, random.randrange(2**32)) as writers:
            for kind in SCANS:
                stopped = client.prepare(scan(kind, columns=wide), SMALL_BLOCKS)
                next(client.replies(stopped))
                forgotten = silent.prepare(scan(kind, columns=wide), SMALL_BLOCKS)
                abandoned[forgotten] = silent.replies(forgotten)
                next(abandoned[forgotten])
                assert status(bank)["table_locks"] >= 2
                writers.wait_for_commits(1)
                client.stop(stopped)
            wait_until(lambda: abandoned.keys() <= expired_tasks(bank))
        # The abandoned calls are still open.
        wait_until(lambda: bank.command("status") == QUIET)
        for replies in abandoned.values():
            replies.cancel()
