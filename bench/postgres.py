"""A private PostgreSQL server for the benchmarks to compare with."""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import psycopg2

PROGRAMS = Path("/usr/lib/postgresql/15/bin")


class Postgres:
    """Lives in a temporary folder and listens only on a socket there. Use it in a `with` statement."""

    def __init__(self, **settings):
        self._folder = tempfile.TemporaryDirectory(prefix="quillet-postgres-")
        self._data = Path(self._folder.name) / "data"
        # It refuses to run as root.
        self._user = "postgres" if os.geteuid() == 0 else None
        if self._user:
            shutil.chown(self._folder.name, self._user)
        self._run("initdb", "--username=postgres", "--auth=trust", "--encoding=UTF8", "--locale=C", "--no-sync")
        settings |= {"listen_addresses": "", "unix_socket_directories": self._folder.name}
        with (self._data / "postgresql.conf").open("a") as conf:
            conf.writelines(f"{name} = '{value}'\n" for name, value in settings.items())
        self._run("pg_ctl", "start", "--wait", f"--log={self._folder.name}/log")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self._run("pg_ctl", "stop", "--mode=immediate")
        self._folder.cleanup()

    def cursor(self):
        """Of a new session, which commits every statement."""
        connection = psycopg2.connect(host=self._folder.name, user="postgres")
        connection.autocommit = True
        return connection.cursor()

    def _run(self, program, *arguments):
        subprocess.run([PROGRAMS / program, "-D", self._data, *arguments], user=self._user, cwd=self._folder.name,
                       stdout=subprocess.DEVNULL, check=True)
