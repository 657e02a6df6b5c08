"""Prepares, executes, keeps alive and stops tasks on one executor."""

import contextlib
import json
import threading
import uuid

import grpc

from . import frames, plans
from .protocol import messages, services

NO_BOUND = 2**64 - 1

_ERROR_KIND = 1
_HEARTBEAT_PERIOD = 1
_TASK_TIMEOUT = 6


def _text(value):
    return value if isinstance(value, str) else json.dumps(value, separators=(",", ":"))


def _body(reply):
    if reply.kind == _ERROR_KIND:
        frames.decode(reply.body)  # Raises the error.
    return reply.body


class Client:
    """A connection to the executor at "host:port". Close it, or use it in a `with` statement.

    Its prepared tasks get heartbeats until they are stopped, unless `heartbeats` is false. Plans, configurations
    and parameters come from `plans`, or are JSON text. An error frame is raised as `QueryError`, and a failure
    of the transport as `grpc.RpcError`. `timeout` bounds each call, in seconds.
    """

    def __init__(self, address, heartbeats=True, timeout=None):
        options = [("grpc.max_receive_message_length", -1), ("grpc.enable_http_proxy", 0),
                   ("grpc.use_local_subchannel_pool", 1)]
        self.channel = grpc.insecure_channel(address, options)
        self.stub = services.ForeignExecutorStub(self.channel)
        self._timeout = timeout
        self._tasks = set()
        self._closed = threading.Event()
        self._beater = threading.Thread(target=self._send_heartbeats, daemon=True)
        if heartbeats:
            self._beater.start()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        self.stop_heartbeats()
        self.channel.close()

    def stop_heartbeats(self):
        self._closed.set()
        if self._beater.is_alive():
            self._beater.join()

    def query(self, plan, params=None, config=None):
        """Runs a plan once, and returns its rows as tuples."""
        with self.prepared(plan, config) as task:
            return self.rows(task, params)

    @contextlib.contextmanager
    def prepared(self, plan, config=None, session=None):
        """`prepare`, and `stop` on leaving."""
        task = self.prepare(plan, config, session)
        try:
            yield task
        except BaseException:
            with contextlib.suppress(frames.QueryError, grpc.RpcError):  # The first failure says more.
                self.stop(task)
            raise
        self.stop(task)

    def prepare(self, plan, config=None, session=None):
        """Returns the task's id. Stopping a task cancels its whole session, so by default each gets a new one."""
        request = messages.ForeignPrepareRequest(
            plan=_text(plan), config=_text(plans.config() if config is None else config),
            session=session or str(uuid.uuid4()))
        task = int.from_bytes(_body(self.stub.Prepare(request, timeout=self._timeout)), "little")
        self._tasks.add(task)
        return task

    def replies(self, task, params=None, bound=NO_BOUND):
        """Starts a run, and returns gRPC's own stream of undecoded replies."""
        request = messages.ForeignExecRequest(
            id=task, params=_text(plans.params() if params is None else params), bound=bound)
        return self.stub.Execute(request, timeout=self._timeout)

    def execute(self, task, params=None, bound=NO_BOUND):
        """Yields the blocks of one run."""
        replies = self.replies(task, params, bound)
        try:
            for reply in replies:
                yield frames.decode(reply.body)
        finally:
            replies.cancel()

    def rows(self, task, params=None, bound=NO_BOUND):
        return [row for block in self.execute(task, params, bound) for row in block.rows()]

    def stop(self, task):
        """Returns the session's instrumentation by the plans' task ids, or None if there was no such task."""
        self._tasks.discard(task)
        body = _body(self.stub.Stop(messages.ForeignStopRequest(id=task), timeout=self._timeout))
        return {int(task_id): figures for task_id, figures in json.loads(body).items()} if body else None

    def heartbeat(self, tasks):
        request = messages.ForeignHeartBeatRequest(taskids=_text(tasks))
        reply = self.stub.Heartbeat(request, timeout=_TASK_TIMEOUT)
        if reply.kind == _ERROR_KIND:
            raise ValueError(reply.body.decode())

    def _send_heartbeats(self):
        while not self._closed.wait(_HEARTBEAT_PERIOD):
            if tasks := list(self._tasks):
                with contextlib.suppress(grpc.RpcError):  # The query's own calls will report a dead executor.
                    self.heartbeat(tasks)
