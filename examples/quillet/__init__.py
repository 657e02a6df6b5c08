"""A small client of quillet, on stock grpcio. Run it with Debian's own /usr/bin/python3.

    from quillet import Client, plans

    with Client("127.0.0.1:8080") as client:
        print(client.query(plans.limit(plans.series(0, 100), 3)))  # [(0,), (1,), (2,)]
"""

from . import frames, plans, values
from .client import NO_BOUND, Client
from .frames import Block, QueryError
from .host import Host
from .values import Interval, Raw

__all__ = ["NO_BOUND", "Block", "Client", "Host", "Interval", "QueryError", "Raw", "frames", "plans", "values"]
