"""A private MariaDB server, for the tests of RemoteScan and for the benchmarks to compare with."""

import os
import pwd
import subprocess
import tempfile
import time
from pathlib import Path

import pymysql

from quillet.host import free_port

START_TIMEOUT = 120


class MariaDB:
    """Lives in a temporary folder and listens on a free `port` of loopback. Use it in a `with` statement.

    `settings` are the server's options. Only accounts made with `add_user` can come in through the port.
    """

    def __init__(self, **settings):
        self._folder = tempfile.TemporaryDirectory(prefix="quillet-mariadb-")
        folder = Path(self._folder.name)
        self._socket, self._log = folder / "socket", folder / "log"
        self._user = pwd.getpwuid(os.geteuid()).pw_name
        self.port = free_port()

        # It runs as root only when told to.
        common = ["--no-defaults", f"--datadir={folder}/data", f"--tmpdir={folder}", "--skip-name-resolve",
                  *(["--user=root"] if os.geteuid() == 0 else [])]
        settings = {"bind_address": "127.0.0.1", "port": self.port, "socket": self._socket,
                    "character_set_server": "utf8mb4"} | settings
        with self._log.open("w") as log:
            quietly = dict(cwd=folder, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            if subprocess.run(["mariadb-install-db", *common, "--skip-test-db",
                               f"--auth-root-socket-user={self._user}"], **quietly).returncode != 0:
                raise RuntimeError(f"MariaDB could not make its data folder:\n{self._log.read_text()}")
            self.process = subprocess.Popen(
                ["/usr/sbin/mariadbd", *common, *(f"--{name}={value}" for name, value in settings.items())], **quietly)
        try:
            self._wait_until_ready()
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        """Kills the server if it still runs, and removes its files."""
        self.process.kill()
        self.process.wait()
        self._folder.cleanup()

    def cursor(self, database=None):
        """Of a new session, which may do anything and commits every statement."""
        return pymysql.connect(unix_socket=str(self._socket), user=self._user, database=database, charset="utf8mb4",
                               autocommit=True).cursor()

    def add_user(self, name, password, database):
        """An account with every right to `database`, which is made if need be."""
        cursor = self.cursor()
        cursor.execute(f"create database if not exists `{database}`")
        cursor.execute(f"grant all on `{database}`.* to %s@'127.0.0.1' identified by %s", (name, password))

    def _wait_until_ready(self):
        deadline = time.monotonic() + START_TIMEOUT
        while self.process.poll() is None and time.monotonic() < deadline:
            try:
                return self.cursor().connection.close()
            except pymysql.OperationalError:
                time.sleep(0.05)
        raise RuntimeError(f"MariaDB did not start (status {self.process.poll()}):\n{self._log.read_text()}")
