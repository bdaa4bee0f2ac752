"""S3 routes of the loopback test server (imported by https_server.py).

Buckets are the directories directly below the server's root; an object's
key is its file's path below the bucket directory, "/"-separated. Requests
are path-style:
  GET /BUCKET?list-type=2&prefix=P[&delimiter=D][&max-keys=N]
              [&continuation-token=T][&start-after=K][&encoding-type=url]
  GET /BUCKET/KEY
A prefix "/fault/F1+F2+.../" in front of the bucket switches faults on for
that request (the client's endpoint then carries it, e.g.
NIMBRA_OBS_S3_ENDPOINT=https://127.0.0.1:PORT/fault/page-2):
  status-CODE       every answer is CODE (304, 403, 404, 500, ...) with an
                    S3 <Error> body (none for 304)
  object-status-CODE  object GETs answer CODE (listings are served)
  page-N            at most N keys per listing page (also below max-keys)
  cut-body          a body declared whole but cut in half, then the
                    connection closes
  cut-chunked       the first half of a body as one chunk of a chunked
                    answer, then the connection closes before the last chunk
  truncated-xml     a listing page cut before its closing tags (honest length)
  wrong-length      objects carry one byte more than listed
  short-body        objects carry one byte fewer than listed
  bad-sizes         listing Size texts cycle through "+N", "-1", " N", "Nx",
                    18446744073709551616, no Size element and plain N
  blank-keys        each listing page adds an entry with an empty Key and
                    one without a Key
  empty-body        objects answer 200 with no bytes
  repeat-token      page 2 hands back the token page 2 was fetched with
  loop-token        page 3 hands back the token of page 1
  bad-namespace     the root declares xmlns="http://example.org/other/"
  no-namespace      the root declares no xmlns
  keycount          KeyCount one more than the entries of the page
  error-doc         a listing answers 200 with an S3 <Error> document
  bad-gateway       a listing answers 200 with a proxy's HTML "502 Bad
                    Gateway" page
  drop-token        a truncated listing page leaves out its
                    NextContinuationToken (IsTruncated stays true)
  listing-file-NAME a listing answers 200 with the bytes of the file NAME
                    directly below the server's root (gunzipped when NAME
                    ends in ".gz")
  oversize-page     a listing page padded past 10 MiB
  oversize-head     a response head past 64 KiB
  body-size-N       objects are N zero bytes (listed as N bytes)
  gzip              bodies sent with Content-Encoding: gzip
  redirect-N        N redirects (302) before the answer
  stall-head        a status line, then one header byte every 0.2 s
  not-http          a line that is no HTTP status line, then the
                    connection closes (a server that does not speak HTTP)
  stall-body        a complete head, then one body byte every 0.2 s
  no-date           no Date header
  date-UNIX         the Date header names this Unix time
  endless-keys      listings never end: every page holds 1000 keys of 9000
                    bytes (about 9 MB) and a fresh continuation token, until
                    the keys handed out in one listing pass the ceiling
  endless-tokens    listings never end: every page is empty and hands back a
                    fresh token of 30000 bytes, until the tokens handed out
                    pass the ceiling
  ceiling-MIB       the ceiling of the endless faults in MiB (default 72);
                    past it a page without a token ends the listing, so a
                    client without a bound of its own holds all of it
Each listing's LastModified is the file's modification time.
"""
import base64
import bisect
import email.utils
import gzip
import hashlib
import os
import threading
import time
import urllib.parse
from xml.sax.saxutils import escape

NAMESPACE = "http://s3.amazonaws.com/doc/2006-03-01/"
_cache = {}
_cache_lock = threading.Lock()


def parse_faults(path):
    """(faults, rest of the path) for a path that may start with /fault/F1+F2/."""
    if path.startswith("/fault/"):
        seg, _, rest = path[len("/fault/"):].partition("/")
        return [f for f in seg.replace(",", "+").split("+") if f], "/" + rest
    return [], path


def fault_value(faults, name):
    for f in faults:
        if f.startswith(name + "-"):
            return f[len(name) + 1:]
    return None


def bucket_keys(bucket_dir, start_dir):
    """Sorted (key, size, mtime) of every file under start_dir and the keys'
    UTF-8 bytes in the same order, cached."""
    stamp = os.stat(bucket_dir).st_mtime_ns
    with _cache_lock:
        hit = _cache.get(start_dir)
        if hit and hit[0] == stamp:
            return hit[1], hit[2]
    out = []
    for base, dirs, files in os.walk(start_dir):
        for f in files:
            full = os.path.join(base, f)
            st = os.stat(full)
            key = os.path.relpath(full, bucket_dir).replace(os.sep, "/")
            out.append((key, st.st_size, st.st_mtime))
    out.sort(key=lambda e: e[0].encode("utf-8"))
    encoded = [e[0].encode("utf-8") for e in out]
    with _cache_lock:
        _cache[start_dir] = (stamp, out, encoded)
    return out, encoded


def iso_time(t):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t)) + ".%03dZ" % int((t % 1) * 1000)


def encode_token(page, key):
    """The opaque token of the page that follows `page`: its number and the last key listed."""
    return base64.urlsafe_b64encode(f"{page + 1}:after:{key}".encode()).decode()


def decode_token(token):
    """(page number, key after which to list) of a token, or None."""
    try:
        page, _, rest = base64.urlsafe_b64decode(token.encode()).decode().partition(":")
        if not rest.startswith("after:"):
            return None
        return int(page), rest[len("after:"):]
    except Exception:
        return None


# The tokens handed back, by (bucket, prefix, delimiter, page), for the
# loop-token fault.
_handed = {}


class S3:
    """Answers one S3 request on a BaseHTTPRequestHandler."""

    def __init__(self, handler, root):
        self.h = handler
        self.root = root

    # ------------------------------------------------------------ sending
    def date_header(self, faults):
        if "no-date" in faults:
            return None
        at = fault_value(faults, "date")
        return email.utils.formatdate(float(at) if at else time.time(), usegmt=True)

    def send(self, code, body, faults, ctype="application/xml", extra=None):
        h = self.h
        if "gzip" in faults and body:
            body = gzip.compress(body)
            extra = dict(extra or {}, **{"Content-Encoding": "gzip"})
        if "not-http" in faults:
            h.raw(b"SSH-2.0-standin\r\n")
            h.close_connection = True
            return
        if "stall-head" in faults:
            h.raw(b"HTTP/1.1 200 OK\r\n")
            while True:
                h.raw(b"X")
                time.sleep(0.2)
        lines = [f"HTTP/1.1 {code} {h.responses.get(code, ('',))[0]}"]
        date = self.date_header(faults)
        if date:
            lines.append("Date: " + date)
        lines.append("Server: obs-standin")
        if code != 304:
            lines.append("Content-Type: " + ctype)
        for k, v in (extra or {}).items():
            lines.append(f"{k}: {v}")
        if "oversize-head" in faults:
            lines += ["X-Pad-%d: %s" % (i, "p" * 1000) for i in range(70)]
        if "stall-body" in faults:
            lines.append(f"Content-Length: {len(body) + 100000}")
            h.raw(("\r\n".join(lines) + "\r\n\r\n").encode())
            while True:
                h.raw(b"x")
                time.sleep(0.2)
        if "cut-chunked" in faults and body:
            lines.append("Transfer-Encoding: chunked")
            head = ("\r\n".join(lines) + "\r\n\r\n").encode()
            half = body[: max(1, len(body) // 2)]
            h.raw(head + b"%x\r\n" % len(half) + half + b"\r\n")
            h.close_connection = True
            return
        lines.append(f"Content-Length: {len(body)}")
        head = ("\r\n".join(lines) + "\r\n\r\n").encode()
        if "cut-body" in faults and body:
            h.raw(head + body[: len(body) // 2])
            h.close_connection = True
            return
        h.raw(head + body)

    def error_doc(self, code, message, resource):
        return (f'<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>{code}</Code><Message>{escape(message)}'
                f"</Message><Resource>{escape(resource)}</Resource><RequestId>STANDIN</RequestId></Error>").encode()

    # ------------------------------------------------------------ routes
    def handle(self, path):
        """Serves path (after any /fault/ prefix); False when it names no bucket."""
        faults, rest = parse_faults(path)
        url = urllib.parse.urlsplit(rest)
        parts = url.path.split("/", 2)  # "", bucket, key
        if len(parts) < 2 or not parts[1]:
            return False
        bucket = urllib.parse.unquote(parts[1])
        bucket_dir = os.path.join(self.root, bucket)
        if bucket.startswith(".") or not os.path.isdir(bucket_dir):
            if not faults:
                return False
        red = fault_value(faults, "redirect")
        if red and int(red) > 0:
            left = int(red) - 1
            kept = [f for f in faults if not f.startswith("redirect-")] + ([f"redirect-{left}"] if left else [])
            target = ("/fault/" + "+".join(kept) if kept else "") + rest
            self.h.raw(f"HTTP/1.1 302 Found\r\nLocation: {target}\r\nContent-Length: 0\r\n\r\n".encode())
            return True
        code = fault_value(faults, "status")
        if code:
            c = int(code)
            body = b"" if c == 304 else self.error_doc("AccessDenied" if c == 403 else "NoSuchKey" if c == 404
                                                        else "InternalError", "stand-in fault", url.path)
            self.send(c, body, faults)
            return True
        if not os.path.isdir(bucket_dir):
            self.send(404, self.error_doc("NoSuchBucket", "The specified bucket does not exist", bucket), faults)
            return True
        if len(parts) == 3 and parts[2]:
            self.get_object(bucket_dir, urllib.parse.unquote(parts[2]), faults)
        else:
            self.list_objects(bucket, bucket_dir, urllib.parse.parse_qs(url.query, keep_blank_values=True), faults)
        return True

    def get_object(self, bucket_dir, key, faults):
        code = fault_value(faults, "object-status")
        if code:
            self.send(int(code), self.error_doc("AccessDenied", "stand-in fault", key), faults)
            return
        full = os.path.normpath(os.path.join(bucket_dir, *key.split("/")))
        size = fault_value(faults, "body-size")
        if size is not None:
            n = int(size)
            h = self.h
            h.raw(f"HTTP/1.1 200 OK\r\nContent-Length: {n}\r\n\r\n".encode())
            block = b"\0" * (1 << 20)
            while n > 0:
                take = min(n, len(block))
                h.raw(block[:take])
                n -= take
            return
        if not full.startswith(os.path.normpath(bucket_dir) + os.sep) or not os.path.isfile(full):
            self.send(404, self.error_doc("NoSuchKey", "The specified key does not exist.", key), faults)
            return
        data = b"" if "empty-body" in faults else open(full, "rb").read()
        if "wrong-length" in faults:
            data += b"!"
        if "short-body" in faults:
            data = data[:-1]
        st = os.stat(full)
        self.send(200, data, faults, "binary/octet-stream",
                  {"Last-Modified": email.utils.formatdate(st.st_mtime, usegmt=True),
                   "ETag": '"' + hashlib.md5(data).hexdigest() + '"'})

    def endless_page(self, bucket, prefix, token, kind, faults):
        """A page of a listing that does not end (the endless faults): page
        numbers travel in the tokens ("e{n}-" and padding)."""
        n = int(token[1:token.index("-")]) if token and token.startswith("e") and "-" in token else 0
        ceiling = int(fault_value(faults, "ceiling") or 72) << 20
        key_len, keys, token_len = (9000, 1000, 64) if kind == "keys" else (0, 0, 30000)
        handed = n * (keys * key_len + token_len)
        more = handed + keys * key_len + token_len <= ceiling
        out = [f'<?xml version="1.0" encoding="UTF-8"?>\n<ListBucketResult xmlns="{NAMESPACE}"><Name>{escape(bucket)}'
               f"</Name><Prefix>{escape(prefix)}</Prefix>"]
        if token:
            out.append(f"<ContinuationToken>{escape(token)}</ContinuationToken>")
        if more:
            head = f"e{n + 1}-"
            out.append(f"<NextContinuationToken>{head}{'t' * (token_len - len(head))}</NextContinuationToken>")
        out.append(f"<KeyCount>{keys}</KeyCount><MaxKeys>1000</MaxKeys>"
                   f"<IsTruncated>{'true' if more else 'false'}</IsTruncated>")
        for i in range(keys):
            name = f"{prefix}{n:06d}/{i:04d}-"
            out.append(f"<Contents><Key>{escape(name)}{'k' * (key_len - len(name))}</Key>"
                       "<LastModified>2026-08-04T18:00:00.000Z</LastModified><Size>1</Size></Contents>")
        out.append("</ListBucketResult>")
        return "".join(out).encode("utf-8")

    def list_objects(self, bucket, bucket_dir, q, faults):
        one = lambda name, default=None: q[name][0] if name in q else default
        if one("list-type") != "2":
            self.send(400, self.error_doc("InvalidArgument", "only ListObjectsV2 is served", bucket), faults)
            return
        prefix = one("prefix", "")
        delimiter = one("delimiter")
        max_keys = int(one("max-keys", "1000"))
        token = one("continuation-token")
        start_after = one("start-after")
        url_encoded = one("encoding-type") == "url"
        endless = fault_value(faults, "endless")
        if endless:
            self.send(200, self.endless_page(bucket, prefix, token, endless, faults), faults)
            return
        page = fault_value(faults, "page")
        limit = min(max_keys, int(page)) if page else max_keys
        # Walk only the directory the prefix fixes.
        fixed = prefix.rsplit("/", 1)[0] if "/" in prefix else ""
        start_dir = os.path.join(bucket_dir, *fixed.split("/")) if fixed else bucket_dir
        keys, encoded = bucket_keys(bucket_dir, start_dir) if os.path.isdir(start_dir) else ([], [])
        page_no, after = 1, start_after
        if token:
            decoded = decode_token(token)
            if decoded is None:
                self.send(400, self.error_doc("InvalidArgument", "The continuation token provided is incorrect",
                                              bucket), faults)
                return
            page_no, after = decoded
        entries = []  # ("key", key, size, mtime) or ("prefix", p)
        seen_prefixes = set()
        truncated = False
        # The first key at or after the prefix, and after the resume point.
        first = bisect.bisect_left(encoded, prefix.encode())
        if after is not None:
            first = max(first, bisect.bisect_right(encoded, after.encode()))
        for index in range(first, len(keys)):
            key, size, mtime = keys[index]
            if not key.startswith(prefix):
                break
            if delimiter:
                cut = key.find(delimiter, len(prefix))
                if cut >= 0:
                    p = key[: cut + len(delimiter)]
                    if p in seen_prefixes or (after is not None and p.encode() <= after.encode()):
                        continue
                    if len(entries) == limit:
                        truncated = True
                        break
                    seen_prefixes.add(p)
                    entries.append(("prefix", p))
                    continue
            if len(entries) == limit:
                truncated = True
                break
            entries.append(("key", key, size, mtime))
        enc = (lambda s: urllib.parse.quote(s, safe="")) if url_encoded else (lambda s: s)
        next_token = None
        truncated = truncated and bool(entries)
        if truncated:
            last = entries[-1]
            # A rolled-up prefix resumes after every key below it.
            resume = last[1] + "\U0010ffff" if last[0] == "prefix" else last[1]
            next_token = encode_token(page_no, resume)
            with _cache_lock:
                _handed[(bucket, prefix, delimiter, page_no)] = next_token
            if "repeat-token" in faults and page_no == 2:
                next_token = token
            if "loop-token" in faults and page_no == 3:
                with _cache_lock:
                    next_token = _handed.get((bucket, prefix, delimiter, 1), next_token)
        ns = "" if "no-namespace" in faults else (
            ' xmlns="http://example.org/other/"' if "bad-namespace" in faults else f' xmlns="{NAMESPACE}"')
        out = [f'<?xml version="1.0" encoding="UTF-8"?>\n<ListBucketResult{ns}><Name>{escape(bucket)}</Name>'
               f"<Prefix>{escape(enc(prefix))}</Prefix>"]
        if token:
            out.append(f"<ContinuationToken>{escape(token)}</ContinuationToken>")
        if next_token and "drop-token" not in faults:
            out.append(f"<NextContinuationToken>{escape(next_token)}</NextContinuationToken>")
        count = len(entries) + (1 if "keycount" in faults else 0)
        out.append(f"<KeyCount>{count}</KeyCount><MaxKeys>{max_keys}</MaxKeys>")
        if delimiter:
            out.append(f"<Delimiter>{escape(enc(delimiter))}</Delimiter>")
        if url_encoded:
            out.append("<EncodingType>url</EncodingType>")
        if start_after and not token:
            out.append(f"<StartAfter>{escape(enc(start_after))}</StartAfter>")
        out.append(f"<IsTruncated>{'true' if truncated else 'false'}</IsTruncated>")
        for i, e in enumerate(entries):
            if e[0] == "key":
                etag = hashlib.md5(e[1].encode()).hexdigest()
                size = f"<Size>{e[2]}</Size>"
                if "bad-sizes" in faults:
                    size = [f"<Size>+{e[2]}</Size>", "<Size>-1</Size>", f"<Size> {e[2]}</Size>", f"<Size>{e[2]}x</Size>",
                            "<Size>18446744073709551616</Size>", "", size][i % 7]
                out.append(f"<Contents><Key>{escape(enc(e[1]))}</Key><LastModified>{iso_time(e[3])}</LastModified>"
                           f"<ETag>&quot;{etag}&quot;</ETag>{size}"
                           "<StorageClass>STANDARD</StorageClass></Contents>")
        if "blank-keys" in faults:
            out.append("<Contents><Key></Key><Size>1</Size></Contents><Contents><Size>2</Size></Contents>")
        for e in entries:
            if e[0] == "prefix":
                out.append(f"<CommonPrefixes><Prefix>{escape(enc(e[1]))}</Prefix></CommonPrefixes>")
        out.append("</ListBucketResult>")
        body = "".join(out).encode("utf-8")
        if "error-doc" in faults:
            body = self.error_doc("SlowDown", "Please reduce your request rate.", bucket)
        if "bad-gateway" in faults:
            self.send(200, b"<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad "
                      b"Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n", faults,
                      "text/html")
            return
        page_file = fault_value(faults, "listing-file")
        if page_file:
            with open(os.path.join(self.root, page_file), "rb") as f:
                body = f.read()
            if page_file.endswith(".gz"):
                body = gzip.decompress(body)
        if "truncated-xml" in faults:
            body = body[: body.rfind(b"</Contents>")]
        if "oversize-page" in faults:
            body += b" " * (10 * 1024 * 1024 + 1)
        self.send(200, body, faults)
