"""The phone's side of the setup channel, for tests and the simulated phone.

Messages come from wire.proto through the real protobuf runtime, compiled with protoc
when this module is first imported; kelpd's own codec plays no part in them. A frame is
the payload length and the message id, each 2 bytes big-endian, then the payload."""

import importlib.util
import shutil
import socket
import struct
import subprocess
import tempfile
import time
from pathlib import Path

from kelpsim.waiting import BOUND

PROTO = Path(__file__).with_name("wire.proto")
HEADER = struct.Struct(">HH")
MAX_PAYLOAD = 65535


def _compile_proto():
    protoc = shutil.which("protoc")
    if protoc is None:
        raise RuntimeError("protoc not found: install protobuf-compiler (scripts/bootstrap)")
    out = Path(tempfile.mkdtemp(prefix="kelpsim-wire-"))
    try:
        subprocess.run([protoc, f"--proto_path={PROTO.parent}", f"--python_out={out}",
                        PROTO.name], check=True, capture_output=True)
        module_spec = importlib.util.spec_from_file_location("kelpsim_wire_pb2", out / "wire_pb2.py")
        module = importlib.util.module_from_spec(module_spec)
        module_spec.loader.exec_module(module)
        return module
    finally:
        shutil.rmtree(out)


pb = _compile_proto()

IDS = {
    "StartRequest": 1, "InfoRequest": 2, "InfoResponse": 3, "VersionRequest": 4,
    "VersionResponse": 5, "ConnectStatus": 6, "StartResponse": 7, "PingRequest": 8,
    "PingResponse": 9, "ConnectionRejection": 10, "SetupInfo": 11,
}
NAMES = {i: name for name, i in IDS.items()}
# Messages with fields; pings carry opaque bytes, the last two have no table.
CLASSES = {IDS[name]: getattr(pb, name) for name in (
    "StartRequest", "InfoRequest", "InfoResponse", "VersionRequest", "VersionResponse",
    "ConnectStatus", "StartResponse")}


def encode_frame(msg_id, payload=b""):
    if len(payload) > MAX_PAYLOAD:
        raise ValueError(f"payload of {len(payload)} bytes does not fit a frame")
    return HEADER.pack(len(payload), msg_id) + payload


def frame_of(message):
    """The frame carrying a wire.proto message; its id comes from the message's name."""
    return encode_frame(IDS[type(message).__name__], message.SerializeToString())


def decode(msg_id, payload):
    """The message of a frame, parsed by protobuf; the bytes themselves for pings and ids
    without a message."""
    cls = CLASSES.get(msg_id)
    return cls.FromString(payload) if cls else payload


class FrameStream:
    """Frames over a connected stream socket."""

    def __init__(self, sock):
        self.sock = sock
        self._buffer = bytearray()

    def send(self, message_or_id, payload=b""):
        """Sends a wire.proto message, or an id with raw payload bytes."""
        if isinstance(message_or_id, int):
            self.sock.sendall(encode_frame(message_or_id, payload))
        else:
            self.sock.sendall(frame_of(message_or_id))

    def read_frame(self, timeout=BOUND):
        """The next (id, payload); None when the stream ends, also in the middle of a
        frame. Raises TimeoutError when no whole frame arrives within `timeout`."""
        deadline = time.monotonic() + timeout
        while True:
            if len(self._buffer) >= HEADER.size:
                length, msg_id = HEADER.unpack_from(self._buffer)
                end = HEADER.size + length
                if len(self._buffer) >= end:
                    payload = bytes(self._buffer[HEADER.size:end])
                    del self._buffer[:end]
                    return msg_id, payload
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no whole frame within {timeout}s "
                                   f"({len(self._buffer)} bytes buffered)")
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                return None
            self._buffer += chunk

    def read_message(self, timeout=BOUND):
        """The next (name, decoded message) or None at end of stream."""
        frame = self.read_frame(timeout)
        if frame is None:
            return None
        msg_id, payload = frame
        return NAMES.get(msg_id, "?"), decode(msg_id, payload)
