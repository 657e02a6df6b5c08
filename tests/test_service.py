"""The four calls, as a stock gRPC client sees them."""

import json
from concurrent.futures import ThreadPoolExecutor
from datetime import date, datetime, timedelta, timezone
from decimal import Decimal

import grpc
import pytest

from conftest import PATIENCE
from quillet import Interval, QueryError, Raw, plans
from quillet.plans import const, expr, limit, operator, param, projection, series, var

SERVICE = "/ForeignExecutor.ForeignExecutor/"


def failure_of(call, *arguments):
    with pytest.raises(QueryError) as raised:
        call(*arguments)
    return raised.value


def test_blocks_arrive_whole_and_in_order(client):
    plan = limit(projection(series(-5, 1_000_000), [var(1, "INT4"), const("x")]), 200_000, offset=10)
    assert client.query(plan) == [(i, "x") for i in range(5, 200_005)]
    assert client.query(series(3, 3)) == []


def test_every_type_travels_there_and_back(client):
    samples = {
        "BOOL": [True, False],
        "INT2": [-2**15],
        "INT4": [2**31 - 1],
        "INT8": [-2**63],
        "FLOAT4": [1.5],
        "FLOAT8": [0.1],
        "DECIMAL": [Decimal(text) for text in ("0", "-0.00012", "10000", "123456789012345678901234567890.05")],
        "DATE": [date(1999, 12, 31), Raw(2**31 - 1)],
        "TIME": [timedelta(hours=-30, microseconds=1)],
        "TIMESTAMP": [datetime(1970, 1, 2, 3, 4, 5, 6), Raw(-2**63)],
        "TIMESTAMPTZ": [datetime(2030, 1, 1, tzinfo=timezone.utc)],
        "INTERVAL": [Interval(1, -2, 3000)],
        "BINARY": ["", "naïve", b"\xff\x00"],
    }
    cases = [(value, typ) for typ, values in samples.items() for value in [*values, None]]
    with client.prepared(projection(series(0, 9), [const(*case) for case in cases])) as task:
        [block] = client.execute(task)
    assert block.types == [typ for _, typ in cases]
    assert block.rows() == [tuple(value for value, _ in cases)] * 9


def test_messages_may_exceed_grpcs_usual_limit(client):
    text = "x" * 3_000_000
    assert client.query(projection(series(0, 10), [const(text)])) == [(text,)] * 10


def test_a_task_runs_again_with_new_parameters_and_reports_the_sums(client):
    plan = limit(series(0, 100), param(0, "INT4"))
    plan["paramset"] = [0]
    task = client.prepare(plan, plans.config(instrument=True))
    assert client.rows(task, plans.params(2)) == [(0,), (1,)]
    assert "start command miss paramter(0)" in failure_of(client.rows, task).detail
    assert len(client.rows(task, plans.params(5))) == 5

    figures = client.stop(task)
    assert figures.keys() == {plan["task_id"], plan["children"][0]["task_id"]}
    assert (figures[plan["task_id"]]["nloops"], figures[plan["task_id"]]["ntuples"]) == (2, 7)
    assert client.stop(task) is None
    assert failure_of(client.rows, task).detail == f"Cannot find prepared task({task})"


def test_stopping_one_task_cancels_its_session(client):
    first, second = (client.prepare(projection(series(0, 9)), session="shared") for _ in range(2))
    assert client.stop(first) == {}
    assert failure_of(client.rows, second).kind == "TaskCancel"
    client.stop(second)


def test_many_callers_each_get_their_own_rows(client):
    def ask(n):
        return client.query(limit(series(n, 2**31 - 1), 5000)) == [(i,) for i in range(n, n + 5000)]

    with ThreadPoolExecutor(16) as pool:
        assert all(pool.map(ask, range(200)))


def test_bad_requests_get_error_frames(client):
    good = series(0, 1)
    for plan, config, detail in [
        ("", "{", "EOF while parsing a value at line 1 column 0"),
        (plans.task("Nonesuch", []), None, "unknown variant `Nonesuch`"),
        (good, "{}", "missing field `instrument` at line 1 column 2"),
        (good, plans.config(channel_size=0), "channel_size must be at least 1"),
    ]:
        assert failure_of(client.prepare, plan, config).detail.startswith(detail)

    assert failure_of(client.rows, 0, "[").detail.startswith("EOF while parsing")
    assert failure_of(client.query, limit(series(0, 1), "text")).kind == "Panic"
    with pytest.raises(ValueError, match=r'^Error\("EOF while parsing a list", line: 1, column: 4\)$'):
        client.heartbeat("[1,2")
    assert client.query(good) == [(0,)]


# Words that are not a decimal: a sign of 1537, none at all, half of one, the signs 1023 and -251, an odd count.
MALFORMED_DECIMALS = [[1, 6, 0, 8, 1, 0], [], [1], [255, 3, 0, 0, 1, 0], [5, 255, 0, 0, 1, 0], [255, 255, 0, 1, 0]]


def stored(words, typ="DECIMAL"):
    """A constant of `typ` whose DECIMAL value has these bytes."""
    return expr("Constant", typ, val={"DECIMAL": words}, typ=typ)


@pytest.mark.parametrize("words", MALFORMED_DECIMALS, ids=str)
def test_a_plan_whose_decimal_is_not_one_is_refused_at_prepare(client, words):
    plan = json.dumps(projection(series(0, 2), [operator("DecimalPlus", "DECIMAL", stored(words), Decimal(1))]))
    value = f'"DECIMAL": {json.dumps(words)}'
    detail = failure_of(client.prepare, plan).detail
    assert detail == (f"invalid value: sequence `{json.dumps(words)}`, expected a decimal "
                      f"at line 1 column {plan.index(value) + len(value)}")
    two_plus_one = operator("DecimalPlus", "DECIMAL", stored([1, 0, 0, 0, 2, 0]), Decimal(1))
    assert client.query(projection(series(0, 2), [two_plus_one])) == [(Decimal(3),)] * 2


def test_a_parameter_that_the_plan_cannot_read_is_refused_before_the_task_runs(client):
    plus_one = operator("DecimalPlus", "DECIMAL", param(0, "DECIMAL"), Decimal(1))
    plan = projection(series(0, 2), [plus_one, param(0, "INT4", external=True)])
    plan["paramset"], plan["extern_paramset"] = [0], [0]
    refusal = f'Task "{plan["name"]}@{plan["task_id"]}" start command gets '
    with client.prepared(plan) as task:
        assert client.rows(task, plans.params(Decimal("2.5"), extern=[7])) == [(Decimal("3.5"), 7)] * 2
        nulls = plans.params(const(None, "INT8"), extern=[const(None, "DATE")])
        assert client.rows(task, nulls) == [(None, None)] * 2

        for exec_param, extern_param, detail in [
            (5, 7, "parameter(0) as INT4, where the plan reads DECIMAL"),
            ("text", 7, "parameter(0) as BINARY, where the plan reads DECIMAL"),
            (Decimal(1), const(5, "INT8"), "extern parameter(0) as INT8, where the plan reads INT4"),
        ]:
            failure = failure_of(client.rows, task, plans.params(exec_param, extern=[extern_param]))
            assert (failure.kind, failure.detail) == ("InternalErr", refusal + detail)

        # A DECIMAL that is not a decimal is named as the parameter that it is, and one that the plan reads as
        # another type is refused for its type.
        for words in MALFORMED_DECIMALS:
            for params, detail in [
                (plans.params(stored(words), extern=[7]),
                 f"parameter(0) as DECIMAL {json.dumps(words)}, which is not a decimal"),
                (plans.params(Decimal(1), extern=[stored(words, "INT4")]),
                 "extern parameter(0) as DECIMAL, where the plan reads INT4"),
            ]:
                failure = failure_of(client.rows, task, params)
                assert (failure.kind, failure.detail) == ("InternalErr", refusal + detail)
        assert client.rows(task, plans.params(Decimal("-1"), extern=[0])) == [(Decimal(0), 0)] * 2


def test_a_parameter_that_a_task_below_cannot_read_is_refused_before_any_task_runs(client):
    # The first child sends rows at once, and only the second reads the parameter.
    reader = projection(series(0, 2), [operator("DecimalPlus", "DECIMAL", param(0, "DECIMAL"), Decimal(1))])
    plan = plans.append([projection(series(0, 2), [const(Decimal(0))]), reader])
    with client.prepared(plan) as task:
        assert sorted(client.rows(task, plans.params(Decimal("2.5")))) == [(Decimal(0),)] * 2 + [(Decimal("3.5"),)] * 2
        assert [reply.kind for reply in client.replies(task, plans.params(5))] == [1]
        failure = failure_of(client.rows, task, plans.params(5))
        assert failure.detail == (f'Task "{plan["name"]}@{plan["task_id"]}" start command gets parameter(0) as INT4, '
                                  "where the plan reads DECIMAL")


def test_a_plan_that_reads_one_parameter_as_two_types_is_refused_at_prepare(client):
    plan = json.dumps(projection(series(0, 2), [param(3, "INT4"), param(3, "INT8")]))
    second = '"typ": "INT8"}'
    assert failure_of(client.prepare, plan).detail == (
        "invalid value: parameter(3) read as INT8, expected INT4, as the task reads it elsewhere "
        f"at line 1 column {plan.index(second) + len(second)}")


@pytest.mark.parametrize("path, messages, code, text", [
    (SERVICE + "Explain", [b""], "UNIMPLEMENTED", ""),
    (SERVICE + "Prepare/", [b""], "UNIMPLEMENTED", ""),
    ("/Other.Service/Prepare", [b""], "UNIMPLEMENTED", ""),
    (SERVICE + "Prepare", [], "INTERNAL", "Missing request message."),
    (SERVICE + "Execute", [b"\x08"], "INTERNAL",
     "failed to decode Protobuf message: ForeignExecRequest.id: invalid varint"),
    (SERVICE + "Stop", [b"", b"\x00"], "INTERNAL", "failed to decode Protobuf message: invalid tag value: 0"),
])
def test_malformed_calls_get_statuses(client, path, messages, code, text):
    with pytest.raises(grpc.RpcError) as raised:
        client.channel.stream_unary(path)(iter(messages), timeout=PATIENCE)
    assert (raised.value.code().name, raised.value.details()) == (code, text)


def test_compressed_requests_are_refused(client):
    with pytest.raises(grpc.RpcError) as raised:
        client.channel.unary_unary(SERVICE + "Stop")(b"\x08\x00" * 500, compression=grpc.Compression.Gzip)
    assert raised.value.code() == grpc.StatusCode.UNIMPLEMENTED


def test_logged_plans_show_no_password(start_host):
    host = start_host(log="debug")
    plan = json.dumps(plans.task("RemoteScan", [], database_url="mysql://reader:hunter2@db:3306/shop"))
    with host.client() as client:
        failure_of(client.prepare, plan[:-20])
    assert "Deserialize plan failed: ForeignPrepareRequest { plan: " in host.log()
    assert "reader:***@db" in host.log() and "hunter2" not in host.log()
