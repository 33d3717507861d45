#!/usr/bin/env python3
"""Checks that a signed Windows program or installer is the unsigned one with
a signature.
A program: byte for byte the same except the header checksum, the
certificate table's directory entry, and what follows the unsigned file's
end, which is zeros up to the next multiple of 8 (the table's alignment) and
then the table itself.
An MSI, which signing writes anew: the same streams and storages, with the
same class IDs and bytes, and one stream more, the signature.
Usage: only_signature_differs.py SIGNED UNSIGNED (both .exe or both .msi)"""
import struct
import sys

import compound_file

# The stream that signing adds to an MSI.
MSI_SIGNATURE = "/\x05DigitalSignature"


def header_fields(data):
    """Offsets of the checksum and the certificate table's directory entry."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe : pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    return optional + 64, directories + 4 * 8


def msi_problem(signed, unsigned):
    signed, unsigned = compound_file.contents(signed), compound_file.contents(unsigned)
    if MSI_SIGNATURE not in signed:
        return "the signed file has no signature stream"
    if MSI_SIGNATURE in unsigned:
        return "the unsigned file already has a signature stream"
    del signed[MSI_SIGNATURE]
    for path in sorted(signed.keys() | unsigned.keys()):
        if path not in signed or path not in unsigned:
            return f"{path or '/'!r} is only in the {'signed' if path in signed else 'unsigned'} file"
        if signed[path] != unsigned[path]:
            return f"{path or '/'!r} differs"
    return None


def program_problem(signed, unsigned):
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


def main(signed_path, unsigned_path):
    signed = open(signed_path, "rb").read()
    unsigned = open(unsigned_path, "rb").read()
    if compound_file.is_compound_file(unsigned):
        return msi_problem(signed, unsigned)
    return program_problem(signed, unsigned)


if __name__ == "__main__":
    problem = main(sys.argv[1], sys.argv[2])
    if problem:
        sys.exit(f"{sys.argv[1]} against {sys.argv[2]}: {problem}")
