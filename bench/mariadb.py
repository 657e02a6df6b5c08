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
        self.process = None

        # It runs as root only when told to.
        common = ["--no-defaults", f"--datadir={folder}/data", f"--tmpdir={folder}", "--skip-name-resolve",
                  *(["--user=root"] if os.geteuid() == 0 else [])]
        try:
            with self._log.open("w") as log:
                if subprocess.run(["mariadb-install-db", *common, "--skip-test-db",
                                   f"--auth-root-socket-user={self._user}"], cwd=folder, stdin=subprocess.DEVNULL,
                                  stdout=log, stderr=log).returncode != 0:
                    raise RuntimeError(f"MariaDB could not make its data folder:\n{self._log.read_text()}")
            deadline = time.monotonic() + START_TIMEOUT
            # A free port may be taken by another before the server binds it; then it tries another.
            while True:
                self.port = free_port()
                chosen = {"bind_address": "127.0.0.1", "port": self.port, "socket": self._socket,
                          "character_set_server": "utf8mb4"} | settings
                start = self._log.stat().st_size
                with self._log.open("a") as log:
                    self.process = subprocess.Popen(
                        ["/usr/sbin/mariadbd", *common, *(f"--{name}={value}" for name, value in chosen.items())],
                        cwd=folder, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
                if self._wait_until_ready(deadline, start):
                    break
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        """Kills the server if it still runs, and removes its files."""
        if self.process:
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

    def _wait_until_ready(self, deadline, log_start):
        """True once the server answers on its own socket, false if it ended because its port was taken."""
        while self.process.poll() is None and time.monotonic() < deadline:
            try:
                self.cursor().connection.close()
                return True
            except pymysql.OperationalError:
                time.sleep(0.05)
        if self.process.poll() is not None and b"Address already in use" in self._log.read_bytes()[log_start:]:
            return False
        raise RuntimeError(f"MariaDB did not start (status {self.process.poll()}):\n{self._log.read_text()}")
