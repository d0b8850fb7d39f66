#!/usr/bin/python3
# A dashboard on the engine's event stream: connects with the given headers, prints "open", then
# waits for the first text message that holds NEEDLE, prints it as "event <message>" and leaves.
# Prints "refused <status>" when the upgrade is refused and "timeout" after 30 s without it.
# Usage: events_client.py URL NEEDLE [HEADER VALUE]...
import asyncio
import os
import sys

import websockets


async def main():
    url, needle = sys.argv[1], sys.argv[2]
    headers = dict(zip(sys.argv[3::2], sys.argv[4::2]))
    try:
        async with websockets.connect(url, extra_headers=headers, max_size=None) as socket:
            print("open", flush=True)
            async for message in socket:
                if isinstance(message, str) and needle in message:
                    print("event", message, flush=True)
                    # The server only writes: it would never answer a closing handshake.
                    os._exit(0)
    except websockets.exceptions.InvalidStatusCode as refused:
        print("refused", refused.status_code, flush=True)


try:
    asyncio.run(asyncio.wait_for(main(), 30))
except asyncio.TimeoutError:
    print("timeout", flush=True)
