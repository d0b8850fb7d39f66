#!/usr/bin/python3
# A WebSocket peer that leaves a stream in one of three ways, and prints how it went:
#   close   pings (waits for the pong), then closes with a close frame and waits for the answer;
#   drop    upgrades, then closes the TCP connection without a close frame;
#   silent  upgrades, then answers nothing (not even pings) until the server closes the connection.
# Usage: websocket_peer.py MODE HOST PORT PATH [HEADER VALUE]...
import asyncio
import base64
import os
import socket
import sys

import websockets


def upgrade(host, port, path, headers):
    connection = socket.create_connection((host, int(port)), timeout=60)
    key = base64.b64encode(os.urandom(16)).decode()
    lines = [f"GET {path} HTTP/1.1", f"Host: {host}:{port}", "Upgrade: websocket", "Connection: Upgrade",
             f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13"]
    lines += [f"{name}: {value}" for name, value in headers.items()]
    connection.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        answer += connection.recv(4096)
    print(answer.split(b"\r\n")[0].decode(), flush=True)
    return connection


async def close(url, headers):
    async with websockets.connect(url, extra_headers=headers) as stream:
        await asyncio.wait_for(await stream.ping(), 30)
        print("pong", flush=True)
        await stream.close()
        print("closed", stream.close_code, flush=True)


def main():
    mode, host, port, path = sys.argv[1:5]
    headers = dict(zip(sys.argv[5::2], sys.argv[6::2]))
    if mode == "close":
        asyncio.run(close(f"ws://{host}:{port}{path}", headers))
    elif mode == "drop":
        upgrade(host, port, path, headers).close()
        print("dropped", flush=True)
    else:
        connection = upgrade(host, port, path, headers)
        try:
            while connection.recv(4096):
                pass
            print("server closed", flush=True)
        except ConnectionResetError:
            print("server closed", flush=True)


main()
