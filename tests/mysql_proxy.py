"""Makes a stock server a peer of RemoteScan, which begins with two statements that such a server refuses."""

import contextlib
import re
import select
import socket
import ssl
import threading
import zlib

STAND_INS = {
    r"set enable_sliced_cursors = true": "do 0",
    r"start transaction read only from session \d+": "start transaction read only",
}

CLIENT_COMPRESS, CLIENT_LOCAL_FILES, CLIENT_SSL = 0x20, 0x80, 0x800
COM_QUERY, COM_STMT_PREPARE = b"\x03", b"\x16"


def _number(data):
    return int.from_bytes(data, "little")


def _packet(sequence, payload):
    return len(payload).to_bytes(3, "little") + bytes([sequence]) + payload


def _first_packet(payload, compressed):
    """A compressed stream wraps it in a second header, whose last three zeros say that it was not deflated."""
    packet = _packet(0, payload)
    return len(packet).to_bytes(3, "little") + bytes(4) + packet if compressed else packet


class Session:
    """One client's connection: the `flags` that it asked for, its `statements`, whether it is `closed`, and what it
    sent in answer to a request for a local file (`uploads`, one list of packets a request)."""

    def __init__(self, client, server):
        self.flags = 0
        self.statements = []
        self.uploads = []
        self.closed = False
        self._client, self._server = client, server
        self._logged_in = False

    def relay(self, proxy):
        with contextlib.suppress(OSError, EOFError):
            while True:
                ends = [self._server, self._client]
                decrypted = [end for end in ends if isinstance(end, ssl.SSLSocket) and end.pending()]
                if self._client in (decrypted or select.select(ends, [], [])[0]):
                    self._pass_request(proxy)
                elif reply := self._server.recv(1 << 18):
                    self._client.sendall(reply)
                else:
                    break
        self._client.close()
        self._server.close()
        self.closed = True

    def _request_file(self, name):
        """Asks for the file as a server may, and answers whatever comes back with an error, as the server has not
        seen the statement."""
        self._client.sendall(_packet(1, b"\xfb" + name.encode()))
        upload = []
        while True:
            header = self._read(4)
            upload.append(self._read(_number(header[:3])))
            if not upload[-1]:
                break
        self.uploads.append(upload)
        self._client.sendall(_packet(header[3] + 1, b"\xff" + (1148).to_bytes(2, "little") + b"#42000no file"))

    def _read(self, size):
        data = b""
        while len(data) < size:
            if not (more := self._client.recv(size - len(data))):
                raise EOFError
            data += more
        return data

    def _pass_request(self, proxy):
        header = self._read(4)
        size, sequence = _number(header[:3]), header[3]
        self._logged_in |= sequence == 0
        compressed = self._logged_in and self.flags & CLIENT_COMPRESS
        if compressed:
            header += self._read(3)
        payload = self._read(size)
        request = header + payload
        if compressed:
            payload = (zlib.decompress(payload) if _number(header[4:]) else payload)[4:]

        if sequence == 0 and payload[:1] in (COM_QUERY, COM_STMT_PREPARE):
            statement = payload[1:].decode(errors="replace")
            self.statements.append(statement)
            for pattern, name in proxy.file_requests.items():
                if re.fullmatch(pattern, statement) and not compressed:
                    return self._request_file(name)
            for pattern, stand_in in proxy.stand_ins.items():
                if re.fullmatch(pattern, statement):
                    request = _first_packet(payload[:1] + stand_in.encode(), compressed)
        self._server.sendall(request)

        if not self.flags:
            self.flags = _number(payload[:4])
            if self.flags & CLIENT_SSL:
                self._start_tls(*proxy.identity)

    def _start_tls(self, certificate, key):
        context = ssl.create_default_context(cafile=certificate)
        # The late session tickets of TLS 1.3 would make the socket readable with nothing to read.
        context.maximum_version = ssl.TLSVersion.TLSv1_2
        self._server = context.wrap_socket(self._server, server_hostname="127.0.0.1")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        self._client = context.wrap_socket(self._client, server_side=True)


class Proxy:
    """Listens on `port` of loopback, records what its clients say in `sessions`, and passes it on to the server.

    A statement that matches a pattern of `stand_ins` is exchanged on the way. One that matches a pattern of
    `file_requests`, on a connection without compression, is answered by the proxy itself with a request for that
    file, which a client must refuse. For TLS, `identity` is the server's
    own certificate and key. Use it in a `with` statement.
    """

    def __init__(self, server_port, identity=None):
        self.stand_ins = dict(STAND_INS)
        self.file_requests = {}
        self.identity = identity
        self.sessions = []
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        threading.Thread(target=self._accept, args=[server_port], daemon=True).start()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self._listener.shutdown(socket.SHUT_RDWR)

    def _accept(self, server_port):
        with self._listener, contextlib.suppress(OSError):
            while True:
                ends = self._listener.accept()[0], socket.create_connection(("127.0.0.1", server_port))
                for end in ends:
                    end.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                self.sessions.append(session := Session(*ends))
                threading.Thread(target=session.relay, args=[self], daemon=True).start()
