#!/usr/bin/env python3
"""Checks that a signed Windows program is the unsigned one with a signature:
byte for byte the same except the header checksum, the certificate table's
directory entry, and what follows the unsigned file's end, which is zeros up
to the next multiple of 8 (the table's alignment) and then the table itself.
Usage: only_signature_differs.py SIGNED.exe UNSIGNED.exe"""
import struct
import sys


def header_fields(data):
    """Offsets of the checksum and the certificate table's directory entry."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe : pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    return optional + 64, directories + 4 * 8


def main(signed_path, unsigned_path):
    signed = open(signed_path, "rb").read()
    unsigned = open(unsigned_path, "rb").read()
    checksum, security = header_fields(unsigned)
    table, table_size = struct.unpack_from("<II", signed, security)
    if table_size == 0 or table + table_size != len(signed):
        return "the signed file ends with no certificate table"
    if struct.unpack_from("<II", unsigned, security) != (0, 0):
        return "the unsigned file already has a certificate table"
    padding = signed[len(unsigned) : table]
    if len(padding) >= 8 or padding.strip(b"\0") or table % 8:
        return f"between the program and its signature: {padding[:16]!r}, {len(padding)} bytes"

    def blank(data):
        data = bytearray(data[: len(unsigned)])
        data[checksum : checksum + 4] = bytes(4)
        data[security : security + 8] = bytes(8)
        return data

    if blank(signed) != blank(unsigned):
        return "the program's bytes differ"
    return None


if __name__ == "__main__":
    problem = main(sys.argv[1], sys.argv[2])
    if problem:
        sys.exit(f"{sys.argv[1]} against {sys.argv[2]}: {problem}")
