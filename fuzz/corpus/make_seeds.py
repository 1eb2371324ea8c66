#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/). Each seed is a
small, valid case of what the target parses; the fuzzer mutates from there.
Peer scripts use the steps of src/platform/winsock/ScriptControl.h."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def data(b):
    """The peer sends b, in steps of at most 256 bytes."""
    out = b""
    for i in range(0, len(b), 256):
        piece = b[i:i + 256]
        out += bytes([0, len(piece) - 1]) + piece
    return out


CLOSE, RESET, PAUSE = b"\x01", b"\x02", b"\x05"


def limit(n):
    return bytes([3, n])


def write(target, name, content):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(content)


# fuzz_http: flags (events that pump), options (kind, proxy, abort), peer script.
ok = b"HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 10\r\n\r\nGIF89a....\r\n"
write("http", "plain", b"\x00\x00" + data(ok) + CLOSE)
write("http", "pumping", b"\xff\x00" + data(ok[:30]) + PAUSE + data(ok[30:]) + CLOSE)
write("http", "bytewise", b"\x1f\x00" + limit(1) + data(ok) + RESET)
write("http", "relocation", b"\x80\x00" + data(b"HTTP/1.1 302 Found\r\nLocation: http://b.test:81/x\r\n\r\n")
      + CLOSE + data(ok) + CLOSE)
write("http", "refused", b"\x00\x00" + data(b"HTTP/1.0 404 Not Found\r\nWWW-Authenticate: Basic\r\n\r\nbody") + CLOSE)
write("http", "headerless", b"\x10\x00" + data(b"<HTML>\n<body>x</body>\n") + CLOSE)
write("http", "cut", b"\x04\x00" + data(b"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort") + CLOSE)
write("http", "proxy-head", b"\x20\x30" + data(b"HTTP/1.0 200 OK\r\nSet-Cookie: a=b\r\nContent-Range: bytes 1-2/3\r\n\r\n") + CLOSE)
write("http", "post-abort", b"\x00\xc3" + data(ok) + CLOSE)
write("http", "refused-connect", b"\x00\x00\x04" + data(ok))
write("http", "lookup-fails", b"\x00\x00\x06")
write("http", "long-line", b"\x00\x00" + bytes([7, 0x22, 0x00]) + b"X" * 0x2201 + CLOSE)

# fuzz_socks: flags (level, auth, line mode, echo, edit, reader), proxy script.
v4 = bytes([0, 90, 0, 0, 0, 0, 0, 0])
v5 = bytes([5, 0, 0, 1, 127, 0, 0, 1, 4, 0x38])
write("socks", "v4", b"\x08" + data(v4 + b"line one\r\nline two\r\n") + CLOSE)
write("socks", "v4a", b"\x49" + data(v4 + b"abc") + CLOSE)
write("socks", "v5", b"\x0a" + data(b"\x05\x00") + data(v5 + b"hello\r\n") + CLOSE)
write("socks", "v5-auth", b"\x3e" + data(b"\x05\x02") + data(b"\x01\x00") + data(v5[:4]) + PAUSE
      + data(v5[4:] + b"a\tb\x08c\r\n") + RESET)
write("socks", "v5-domain", b"\x82" + data(b"\x05\x00") + data(bytes([5, 0, 0, 3, 4]) + b"host\x00\x50x") + CLOSE)
write("socks", "v5-refused", b"\xc2" + data(b"\x05\x00") + data(bytes([5, 5, 0, 1, 0, 0, 0, 0, 0, 0])) + CLOSE)

# fuzz_profile: operation, lengths of section, key and value, those fields, the file.
def profile(op, section, key, value, content):
    return bytes([op, len(section), len(key), len(value)]) + section + key + value + content


ini = b"; settings\r\n[Data]\r\nURL=http://x/\r\n  Proxy = p \r\n\r\n[Window]\r\nTop=5\r\n"
write("profile", "set", profile(0, b"Data", b"Symbol", b"VTRX", ini))
write("profile", "replace", profile(0, b"data", b"proxy", b" quoted ", ini))
write("profile", "new-section", profile(0, b"vtrx", b"button1", b"A", ini))
write("profile", "delete", profile(1, b"Window", b"Top", b"", ini))
write("profile", "erase", profile(2, b"Data", b"", b"", ini))
write("profile", "bare-cr", profile(0, b"Data", b"B", b"2", b"[Data]\r\nA=1\r"))

# fuzz_httpprot: any text; addresses and dates.
write("httpprot", "url", b"http://user:pass@host.test:8080/dir/file.gif?q=1")
write("httpprot", "mailto", b"mailto:someone@host.test")
write("httpprot", "path", b"/just/a/path")
write("httpprot", "date", struct.pack("<d", 46362.98290509259) + b"/a/b")
write("httpprot", "port", b"65535")
write("httpprot", "dotted", b"127.0.0.1")
