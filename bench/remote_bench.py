"""RemoteScan against a bare Connector/C fetch loop. Both read a real server, through the tests' proxy."""

import secrets
import subprocess
import sys
from pathlib import Path

sys.path[:0] = [str(Path(__file__).resolve().parents[1] / folder) for folder in ("examples", "tests")]

from mariadb import MariaDB
from mysql_proxy import Proxy
from quillet.host import BUILD

ITEMS = """
    create table items (id bigint primary key, part int, weight double, price decimal(15,2), shipped date,
                        comment varchar(44))
    select seq id, seq * 7919 % 200000 part, seq / 7e0 weight, seq * 104729 % 10000000 / 100 price,
           date '1992-01-01' + interval seq % 2500 day shipped, left(sha1(seq), 10 + seq % 30) comment
    from seq_1_to_1000000"""

if __name__ == "__main__":
    with MariaDB(innodb_buffer_pool_size="512M") as server, Proxy(server.port) as proxy:
        password = secrets.token_hex()
        server.add_user("reader", password, "db")
        server.cursor("db").execute(ITEMS)
        subprocess.run([BUILD / "bench/remote_fetch", str(proxy.port), str(server.port), password], check=True)
