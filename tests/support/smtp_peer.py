#!/usr/bin/env python3
"""A real SMTP peer on loopback for the tests (aiosmtpd from Debian).

Three listeners on 127.0.0.1, each on a free port:
  starttls  plain connection that offers STARTTLS; AUTH only after it
  implicit  TLS from the first byte; AUTH PLAIN only
  plain     no TLS at all; AUTH offered over the plain connection
The certificate is self-signed for 127.0.0.1 and localhost, made with
`openssl req -x509` in the state folder.

Every accepted message is saved in the state folder as message-<n>.eml (the
bytes as received) and message-<n>.json (the envelope and the parts as
Python's own e-mail parser reads them). Every command is appended to
commands.log as "<listener> <COMMAND>" (MAIL and RCPT with their argument,
AUTH with its mechanism only). When ready, one JSON line with the ports and
the certificate path goes to stdout. The peer ends when its stdin closes, so
it never outlives the test that started it.

Usage: smtp_peer.py --dir DIR --user USER --password PASSWORD
"""

import argparse
import asyncio
import base64
import email
import email.policy
import json
import os
import ssl
import subprocess
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def make_certificate(folder):
    cert = os.path.join(folder, "peer-cert.pem")
    key = os.path.join(folder, "peer-key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
         "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
         "-keyout", key, "-out", cert],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class State:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        self.lock = threading.Lock()

    def log(self, line):
        with self.lock, open(os.path.join(self.folder, "commands.log"), "a", encoding="utf-8") as f:
            f.write(line + "\n")

    def save(self, listener, envelope):
        raw = envelope.original_content or envelope.content
        if isinstance(raw, str):
            raw = raw.encode("utf-8", "surrogateescape")
        message = email.message_from_bytes(raw, policy=email.policy.default)
        parts = []
        for part in message.walk():
            if part.is_multipart():
                continue
            payload = part.get_payload(decode=True) or b""
            parts.append({
                "content_type": part.get_content_type(),
                "filename": part.get_filename(),
                "disposition": part.get_content_disposition(),
                "base64": base64.b64encode(payload).decode("ascii"),
            })
        summary = {
            "listener": listener,
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "headers": [[k, str(v)] for k, v in message.items()],
            "subject": str(message.get("Subject", "")),
            "parts": parts,
        }
        with self.lock:
            self.count += 1
            n = self.count
        base = os.path.join(self.folder, "message-%d" % n)
        with open(base + ".eml", "wb") as f:
            f.write(raw)
        # Written last and renamed into place, so a reader never sees half a summary.
        with open(base + ".json.tmp", "w", encoding="utf-8") as f:
            json.dump(summary, f)
        os.replace(base + ".json.tmp", base + ".json")


class Handler:
    def __init__(self, state, listener):
        self.state = state
        self.listener = listener

    async def handle_DATA(self, server, session, envelope):
        self.state.save(self.listener, envelope)
        return "250 OK: queued"


class LoggingSMTP(SMTP):
    """Writes every command word to the log before the server handles it."""

    def __init__(self, handler, state, listener, **kwargs):
        super().__init__(handler, **kwargs)
        self._state = state
        self._listener = listener
        for name, method in list(self._smtp_methods.items()):
            self._smtp_methods[name] = self._wrap(name, method)

    def _wrap(self, name, method):
        async def logged(arg):
            if name in ("MAIL", "RCPT"):
                self._state.log("%s %s %s" % (self._listener, name, arg or ""))
            elif name == "AUTH":
                mechanism = (arg or "").split(" ")[0]
                self._state.log("%s AUTH %s" % (self._listener, mechanism))
            else:
                self._state.log("%s %s" % (self._listener, name))
            return await method(arg)
        return logged


def authenticator_for(user, password):
    def check(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == user.encode() and auth_data.password == password.encode())
        return AuthResult(success=ok, handled=False)
    return check


async def serve(args):
    os.makedirs(args.dir, exist_ok=True)
    cert, key = make_certificate(args.dir)
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(cert, key)
    state = State(args.dir)
    check = authenticator_for(args.user, args.password)
    loop = asyncio.get_running_loop()

    def factory(listener, **kwargs):
        return lambda: LoggingSMTP(Handler(state, listener), state, listener, hostname="peer.test",
                                   authenticator=check, loop=loop, **kwargs)

    starttls = await loop.create_server(factory("starttls", tls_context=tls, auth_require_tls=True),
                                        host="127.0.0.1", port=0)
    implicit = await loop.create_server(factory("implicit", auth_require_tls=False,
                                                auth_exclude_mechanism=["LOGIN"]),
                                        host="127.0.0.1", port=0, ssl=tls)
    plain = await loop.create_server(factory("plain", auth_require_tls=False), host="127.0.0.1", port=0)

    def port(server):
        return server.sockets[0].getsockname()[1]

    print(json.dumps({"starttls": port(starttls), "implicit": port(implicit), "plain": port(plain),
                      "certificate": cert}), flush=True)

    # Ends when the test closes our stdin (or dies).
    await loop.run_in_executor(None, sys.stdin.read)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    args = parser.parse_args()
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()
