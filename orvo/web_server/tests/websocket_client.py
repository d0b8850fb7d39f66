#!/usr/bin/python3
# A dashboard's WebSocket client: connects with the given headers, prints what the server sends
# until it closes, one line per message ("text <message>" or "binary <hex>"), or why it could not.
# Usage: websocket_client.py URL [HEADER VALUE]...
import asyncio
import sys

import websockets


async def main():
    url = sys.argv[1]
    headers = dict(zip(sys.argv[2::2], sys.argv[3::2]))
    try:
        async with websockets.connect(url, extra_headers=headers, max_size=None) as socket:
            print("open", flush=True)
            async for message in socket:
                if isinstance(message, bytes):
                    print("binary", message.hex(), flush=True)
                else:
                    print("text", message, flush=True)
    except websockets.exceptions.InvalidStatusCode as refused:
        print("refused", refused.status_code, flush=True)


asyncio.run(main())
