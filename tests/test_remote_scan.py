"""RemoteScan inside a real host, against a real MariaDB server."""

import itertools
import math
import subprocess
from concurrent.futures import ThreadPoolExecutor
from datetime import date, datetime, timedelta, timezone
from decimal import Decimal

import pytest

from conftest import PATIENCE, wait_until
from mariadb import MariaDB
from mysql_proxy import CLIENT_COMPRESS, CLIENT_LOCAL_FILES, CLIENT_SSL, Proxy
from quillet import Interval, QueryError, Raw
from quillet.host import free_port
from quillet.plans import config, const, limit, operator, param, params, remote_scan, var

PASSWORD = "open/sesame"
SET_UP = ["set enable_sliced_cursors = true", "start transaction read only from session 0"]
ENDLESS = "select seq from seq_1_to_1000000000000"

_users = itertools.count()


class Peer(Proxy):
    """The server as one test sees it. It has an account of its own, so it shares no pool with another test."""

    def __init__(self, server, identity=None):
        super().__init__(server.port, identity)
        self.user = f"user{next(_users)}"
        server.add_user(self.user, PASSWORD, "db")

    def url(self, options="", password=PASSWORD, host="127.0.0.1"):
        return f"mysql://{self.user}:{password}@{host}:{self.port}/db?{options}"

    def scan(self, query, types=("INT8",), *query_params, options="", **fields):
        return remote_scan(self.url(options), query, types, query_params, **fields)

    def said(self):
        return [session.statements for session in self.sessions]


def make_identity(folder):
    """A self-signed certificate for 127.0.0.1, and its key."""
    certificate, key = folder / "certificate.pem", folder / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-subj", "/CN=test", "-addext", "subjectAltName=IP:127.0.0.1", "-out", certificate,
                    "-keyout", key], check=True, capture_output=True)
    return certificate, key


@pytest.fixture(scope="module")
def identity(tmp_path_factory):
    return make_identity(tmp_path_factory.mktemp("tls"))


@pytest.fixture(scope="module")
def server(identity):
    with MariaDB(ssl_cert=identity[0], ssl_key=identity[1], sql_mode="", default_time_zone="+00:00") as started:
        yield started


@pytest.fixture
def peer(server, identity):
    with Peer(server, identity) as listening:
        yield listening


def failure(client, plan):
    with pytest.raises(QueryError) as raised:
        client.query(plan)
    assert "sesame" not in str(raised.value)
    return str(raised.value)


def assert_panics(client, plan, text):
    error = failure(client, plan)
    assert error.startswith("Panic") and text in error


# The server's type, a value of it, the type that it is read as and the value that must arrive.
EVERY_TYPE = [
    ("tinyint", -1, "BOOL", True),
    ("int", 256, "BOOL", True),
    ("bool", 0, "BOOL", False),
    ("smallint", -32768, "INT2", -32768),
    ("int", 70000, "INT2", 4464),
    ("year", 2155, "INT2", 2155),
    ("mediumint", -8388608, "INT4", -8388608),
    ("tinyint unsigned", 255, "INT4", 255),
    ("int unsigned", 2**32 - 1, "INT8", 2**32 - 1),
    ("bigint", -2**63, "INT8", -2**63),
    ("bigint unsigned", 2**63 - 1, "INT8", 2**63 - 1),
    ("float", 0.375, "FLOAT4", 0.375),
    ("double", 1e40, "FLOAT4", math.inf),
    ("double", -1.5e300, "FLOAT8", -1.5e300),
    ("decimal(15,2)", "-12.50", "DECIMAL", Decimal("-12.5")),
    ("decimal(65,30)", f"{10**34}.{1:030}", "DECIMAL", Decimal(f"{10**34}.{1:030}")),
    ("varchar(9)", "", "BINARY", ""),
    ("varchar(9)", "ñ😀 ", "BINARY", "ñ😀 "),
    *(("text", "x" * size + "y", "BINARY", "x" * size + "y") for size in (254, 255, 256, 60_000)),
    ("blob", b"\xff\0\1", "BINARY", b"\xff\0\1"),
    ("bit(9)", 257, "BINARY", "\1\1"),
    ("enum('a','b')", "b", "BINARY", "b"),
    ("date", "1970-01-01", "DATE", date(1970, 1, 1)),
    ("date", "0000-00-00", "DATE", Raw(-730517)),
    ("date", "2000-02-29", "TIMESTAMP", datetime(2000, 2, 29)),
    ("datetime", "1999-12-31 23:59:59", "DATE", date(1999, 12, 31)),
    ("time(6)", "23:59:59.000001", "TIME", timedelta(seconds=86399, microseconds=1)),
    ("time", "00:00:00", "TIME", timedelta()),
    ("datetime(6)", "9999-12-31 23:59:59.999999", "TIMESTAMP", datetime.max),
    ("timestamp(6)", "1970-01-01 00:00:01.5", "TIMESTAMPTZ", datetime.fromtimestamp(1.5, timezone.utc)),
    ("int", None, "INTERVAL", None),
]


def test_reads_every_type_plain_compressed_and_encrypted(client, server, peer, identity):
    declared, stored, types, expected = zip(*EVERY_TYPE)
    nulls = (None,) * len(types)
    cursor = server.cursor("db")
    cursor.execute(f"create table every_type ({', '.join(f'c{i} {typ} null' for i, typ in enumerate(declared))})")
    cursor.execute("insert into every_type values %s, %s, %s", (stored, nulls, stored))

    tls = f"ssl_ca={identity[0]}"
    for options, flags in [("", 0), ("compression=true", CLIENT_COMPRESS), (tls, CLIENT_SSL),
                           (f"{tls}&compression=true", CLIENT_SSL | CLIENT_COMPRESS)]:
        plan = peer.scan("select * from every_type", types, options=options)
        assert client.query(plan) == [expected, nulls, expected]
        assert peer.sessions[-1].flags & (CLIENT_SSL | CLIENT_COMPRESS | CLIENT_LOCAL_FILES) == flags

        many_packets = "0123456789" * 30_000
        assert client.query(peer.scan("select ?", ["BINARY"], many_packets, options=options)) == [(many_packets,)]


def test_tls_survives_a_slow_answer_and_a_request_that_fills_the_socket(client, peer, identity):
    query = f"select sleep(0.5), length('{'x' * 15_000_000}')"
    assert client.query(peer.scan(query, ["INT4", "INT4"], options=f"ssl_ca={identity[0]}")) == [(0, 15_000_000)]


def test_a_server_that_asks_for_a_local_file_gets_none(client, peer, identity, tmp_path):
    secret = tmp_path / "secret"
    secret.write_text("what no server may read")
    peer.file_requests[SET_UP[0]] = str(secret)
    for options in "", f"ssl_ca={identity[0]}":
        error = failure(client, peer.scan("select 1", options=options))
        assert error == "InternalErr: ERROR 1148 (42000): no file"
    assert [session.uploads for session in peer.sessions] == [[[b""]]] * 2

    peer.file_requests.clear()
    assert client.query(peer.scan("select 1")) == [(1,)]


def test_binds_parameters_of_every_type(client, peer):
    cases = [
        (True, "1"),
        (const(-2, "INT2"), "-2"),
        (-2**31, str(-2**31)),
        (2**63 - 1, str(2**63 - 1)),
        (const(0.375, "FLOAT4"), "0.375"),
        (-1.5e300, "-1.5e300"),
        (Decimal("-0.00125"), "-0.00125"),
        ("'; drop table ñ; --\0", "'; drop table ñ; --\0"),
        ("", ""),
        (date(2000, 2, 29), "2000-02-29 00:00:00"),
        (const(Raw(-1), "TIMESTAMP"), "1999-12-31 23:59:59.999999"),
        (datetime(1, 2, 3, 4, 5, 6, tzinfo=timezone.utc), "0001-02-03 04:05:06"),
        (timedelta(seconds=3723, microseconds=4), "01:02:03.000004"),
        (timedelta(seconds=-1), "-00:00:01"),
        (timedelta(hours=-300, microseconds=-1), "-300:00:00.000001"),
        (const(None, "INTERVAL"), None),
    ]
    values, texts = zip(*cases)
    plan = peer.scan("select " + ", ".join(["concat(?)"] * len(cases)), ["BINARY"] * len(cases), *values)
    assert client.query(plan) == [texts]


def test_a_value_that_does_not_convert_is_a_panic_and_still_commits(client, peer):
    for value, typ, text in [
        ("'a'", "INT4", """not implemented: convert Bytes("a") to column of 'INT4'"""),
        ("~0", "INT8", "not implemented: convert UInt(18446744073709551615) to column of 'INT8'"),
        ("cast(1 as float)", "FLOAT8", "not implemented: convert Float(1.0) to column of 'FLOAT8'"),
        ("time '01:00:00'", "INTERVAL", "to column of 'INTERVAL'"),
        ("5", "DECIMAL", "not implemented: Cannot convert Int(5) to column with type 'DECIMAL' "),
        ("time '24:00:00'", "TIME", "time field value out of range"),
        ("time '-00:00:01'", "TIME", "got negative time from mysql"),
    ]:
        assert_panics(client, peer.scan(f"select {value}", [typ]), text)

    first_day, last_day = -730485, 23206046  # Of the years 0 and 65535.
    out_of_range = [("DATE", days) for days in (first_day - 1, last_day + 1, -2**31, 2**31 - 1)]
    out_of_range += [("TIMESTAMP", micros) for micros in (first_day * 86400 * 10**6 - 1, -2**63, 2**63 - 1)]
    for value, text in [(Interval(), "not implemented: Convert interval to mysql type"),
                        (Decimal("NaN"), "assertion failed: sign != NUMERIC_NAN"),
                        *((const(Raw(count), typ), "Timestamp out of range.") for typ, count in out_of_range)]:
        assert_panics(client, peer.scan("select ?", ["BINARY"], value), text)
    for days in first_day, last_day:
        assert client.query(peer.scan("select 1, ?", ["INT8"], const(Raw(days), "DATE"))) == [(1,)]

    [statements] = peer.said()
    assert statements.count("commit") == statements.count(SET_UP[0])


def test_a_decimal_text_that_cannot_be_read_is_an_error_that_names_the_server(client, peer):
    unreadable = f"InternalErr: {peer.url(password='***')} sent a DECIMAL that cannot be read: "
    for value, text in [("'1x'", "invalid input syntax for type decimal: 1x"),
                        ("x'ff'", "invalid UTF-8 in the text of a decimal"),
                        ("repeat('9', 131073)", "out of range integral type conversion attempted")]:
        assert failure(client, peer.scan(f"select 1 union all select {value}", ["DECIMAL"])) == unreadable + text
    [(widest,)] = client.query(peer.scan("select repeat('9', 131072)", ["DECIMAL"]))
    assert widest == Decimal("9" * 131072)

    [statements] = peer.said()
    assert statements.count("commit") == statements.count(SET_UP[0]) == 4


def test_sends_a_block_for_every_4096_rows_reuses_its_connection_and_counts_what_it_sends(client, peer):
    query = "select seq, 'unread' from seq_1_to_9000 where seq <= ?"
    plan = peer.scan(query, ["INT4"], param(0, "INT4"), snapshot=2**32 - 1,
                     where=operator("GTi4i4", "BOOL", var(1, "INT4"), param(1, "INT4")),
                     targets=[operator("Plusi4i8", "INT8", var(1, "INT4"), param(2, "INT8"))])
    cases = [(0, 0, []), (4096, 0, [4096]), (4097, 0, [4096, 1]), (9000, 8000, [0, 192, 808])]
    task = client.prepare(plan, config(instrument=True))
    try:
        for count, skipped, sizes in cases:
            blocks = [block.columns[0] for block in client.execute(task, params(count, skipped, 2**40))]
            assert [len(block) for block in blocks] == sizes
            assert sum(blocks, []) == [n + 2**40 for n in range(skipped + 1, count + 1)]
    finally:
        figures = client.stop(task)[plan["task_id"]]
    assert (figures["nloops"], figures["ntuples"]) == (len(cases), sum(sum(sizes) for _, _, sizes in cases))
    execution = [SET_UP[0], "start transaction read only from session 4294967295", query, "commit"]
    assert peer.said() == [execution * len(cases)]

    assert client.query(peer.scan("select 1", ["INT4", "DECIMAL", "BOOL"])) == [(1, None, None)]
    assert client.query(peer.scan("do 1")) == []


def test_concurrent_scans_share_a_pool(client, peer):
    def count(rows):
        return len(client.query(peer.scan(f"select seq from seq_1_to_{rows}")))

    sizes = range(5000, 5024)
    with ThreadPoolExecutor(4) as threads:
        assert list(threads.map(count, sizes)) == list(sizes)
    assert len(peer.sessions) <= 4


def test_a_failed_statement_is_an_error_after_the_rows_so_far_and_still_commits(client, peer):
    for plan, text in [(peer.scan("select * from absent"), "ERROR 1146 (42S02): Table 'db.absent' doesn't exist"),
                       (peer.scan("select ?, ?", ["INT4"], 1), "takes 2 parameters, but 1 were given"),
                       (peer.scan("select 1; select 2"), "ERROR 1064"),
                       (peer.scan("create table written (a int)"), "READ ONLY")]:
        error = failure(client, plan)
        assert error.startswith("InternalErr") and text in error

    overflows_at_5000 = peer.scan(f"select seq, seq + {2**64 - 5000} from seq_1_to_9000")
    with client.prepared(overflows_at_5000) as task:
        blocks = client.execute(task)
        assert len(next(blocks).rows()) == 4096
        with pytest.raises(QueryError, match="InternalErr.*out of range"):
            next(blocks)

    peer.stand_ins.clear()
    assert "Unknown system variable" in failure(client, peer.scan("select 1"))
    [statements] = peer.said()
    assert statements.count("commit") == statements.count(SET_UP[0]) == 6


def test_a_broken_connection_is_not_used_again(client, server, peer):
    [(session,)] = client.query(peer.scan("select connection_id()"))
    server.cursor().execute(f"kill {session}")
    wait_until(lambda: peer.sessions[0].closed)

    peer.stand_ins["commit"] = "no such statement"
    for _ in range(2):
        assert client.query(peer.scan("select 1")) == [(1,)]
    assert peer.said()[1:] == [[*SET_UP, "select 1", "commit"]] * 2


def test_leaving_early_closes_the_connection_and_drains_nothing(client, peer):
    assert client.query(limit(peer.scan(ENDLESS), 2)) == [(1,), (2,)]
    wait_until(lambda: peer.sessions[0].closed)
    assert peer.said() == [[*SET_UP, ENDLESS]]


@pytest.mark.parametrize("query, tls", [(ENDLESS, False), ("select sleep(9999)", False), ("select sleep(9999)", True)])
def test_stop_ends_a_scan_whether_its_server_is_busy_or_silent(client, peer, identity, query, tls):
    nothing = const(False)
    task = client.prepare(peer.scan(query, options=f"ssl_ca={identity[0]}" if tls else "", where=nothing))
    with ThreadPoolExecutor() as threads:
        rows = threads.submit(client.rows, task)
        wait_until(lambda: peer.said() == [[*SET_UP, query]])
        client.stop(task)
        assert rows.exception(PATIENCE).kind == "TaskCancel"
    wait_until(lambda: peer.sessions[0].closed)


def test_a_server_without_tls_is_refused_and_one_killed_mid_result_is_an_error(client):
    with MariaDB() as server, Peer(server) as peer:
        assert_panics(client, peer.scan("select 1", options="require_ssl=true"), "SSL is required")
        assert peer.sessions[0].flags == 0, "the client tried to log in"

        with client.prepared(peer.scan(ENDLESS)) as task:
            blocks = client.execute(task)
            next(blocks)
            server.process.kill()
            with pytest.raises(QueryError, match="InternalErr.*Lost connection"):
                list(blocks)


def test_a_refused_connection_is_a_panic_and_nothing_shows_the_password(start_host, peer, identity, tmp_path):
    host = start_host(log="trace")
    with host.client(timeout=PATIENCE) as client:
        for url, text in [
            (peer.url(password="shut-sesame"), "Access denied"),
            (peer.url("require_ssl=true"), "self-signed certificate"),
            (peer.url(f"ssl_ca={make_identity(tmp_path)[0]}"), "TLS/SSL error"),
            (peer.url(f"ssl_ca={identity[0]}", host="localhost"), "TLS/SSL error"),
            (peer.url("require_ssl=true&verify_ca=false"), "invalid database URL"),
            (f"mysql://ann:{PASSWORD}@127.0.0.1:{free_port()}", "Can't connect"),
        ]:
            assert_panics(client, remote_scan(url, "select 1", ["INT4"]), text)
        assert not any(peer.said())
        assert client.query(peer.scan("select 1")) == [(1,)]
    masked = peer.url(password="***")
    assert f'execute query: "select 1" on "{masked}"' in host.log()
    assert "sesame" not in host.log()
