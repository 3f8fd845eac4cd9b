#!/usr/bin/env python3
"""Checks what kelv -json printed against the schema written in docs/json.md.

json_check.py DOC OUTPUT [IMAGE]: every line of OUTPUT is one JSON document
valid under the schema, the last one and only it is the result; with IMAGE,
the result's size, crc32 and sha1 are those of IMAGE (hashed here, with
Python's own zlib and hashlib). Says what is wrong and exits 1 otherwise.

json_check.py --log DOC LOG [DUMP]: LOG is one dump log valid under the
schema's dump_log; with DUMP, its size and every pass's hashes are DUMP's.
"""
import hashlib
import json
import re
import sys
import zlib

import jsonschema


def schema_from(doc_path):
    text = open(doc_path, encoding="utf-8").read()
    part = text.split("\n## Schema\n", 1)[1]
    block = re.search(r"```json\n(.*?)\n```", part, re.S)
    return json.loads(block.group(1))


def problems(doc_path, output_path, image_path):
    schema = schema_from(doc_path)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    data = open(output_path, "rb").read()
    if not data.endswith(b"\n"):
        yield "the output does not end with a line end"
    docs = []
    for number, raw in enumerate(data.split(b"\n")[:-1], 1):
        try:
            doc = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            yield "line %d is not JSON (%s): %r" % (number, e, raw[:80])
            continue
        for error in validator.iter_errors(doc):
            yield "line %d: %s at %s" % (number, error.message, list(error.absolute_path))
        docs.append(doc)
    results = [i for i, d in enumerate(docs) if isinstance(d, dict) and d.get("event") == "result"]
    if results != [len(docs) - 1]:
        yield "the result must be the last document and the only one, found at %s" % results
    if image_path and results:
        image = open(image_path, "rb").read()
        want = {
            "size": len(image),
            "crc32": "%08x" % (zlib.crc32(image) & 0xFFFFFFFF),
            "sha1": hashlib.sha1(image).hexdigest(),
        }
        got = {k: docs[-1].get(k) for k in want}
        if got != want:
            yield "the result says %s, the file has %s" % (got, want)


def log_problems(doc_path, log_path, dump_path):
    schema = schema_from(doc_path)
    validator = jsonschema.Draft202012Validator({"$defs": schema["$defs"],
                                                 "$ref": "#/$defs/dump_log"})
    try:
        doc = json.loads(open(log_path, "rb").read().decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        yield "the log is not JSON (%s)" % e
        return
    for error in validator.iter_errors(doc):
        yield "%s at %s" % (error.message, list(error.absolute_path))
    if dump_path and isinstance(doc, dict):
        dump = open(dump_path, "rb").read()
        want = {"crc32": "%08x" % (zlib.crc32(dump) & 0xFFFFFFFF),
                "sha1": hashlib.sha1(dump).hexdigest()}
        if doc.get("size") != len(dump):
            yield "the log says %s bytes, the dump has %d" % (doc.get("size"), len(dump))
        for n, p in enumerate(doc.get("passes", []), 1):
            if p != want:
                yield "pass %d says %s, the dump has %s" % (n, p, want)


def main():
    if sys.argv[1] == "--log":
        args = sys.argv[2:]
        found = list(log_problems(args[0], args[1], args[2] if len(args) > 2 else None))
    else:
        found = list(problems(sys.argv[1], sys.argv[2],
                              sys.argv[3] if len(sys.argv) > 3 else None))
    for p in found:
        print(p)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
