#!/usr/bin/env python3
"""The MSI's identity from its content, so the same inputs make the same MSI.

wixl gives every MSI a random product code and package code and dates it by
the clock. Here the product code is a name-based UUID of the version and the
files the MSI is made from (each distinct build is still a distinct product,
as with random codes), and the MSI's summary information is rewritten in
place: created and last saved at the release's time, and the package code a
name-based UUID of the rest of the MSI's bytes.

    msi-identity.py product-code VERSION PATH...   prints the product code
    msi-identity.py settle MSI SOURCE_DATE_EPOCH   rewrites MSI in place
"""
import hashlib
import os
import struct
import sys
import uuid

# Any fixed UUID would do; this is the product's UpgradeCode.
NAMESPACE = uuid.UUID("415B3CFF-1950-483A-BDA2-A3A1F553D309")

SUMMARY_STREAM = "\x05SummaryInformation"
PID_REVISION_NUMBER = 9  # the package code
PID_CREATE_DTM = 12
PID_LASTSAVE_DTM = 13
VT_LPSTR = 0x1E
VT_FILETIME = 0x40
FREE, END_OF_CHAIN = 0xFFFFFFFF, 0xFFFFFFFE
PLACEHOLDER = b"{00000000-0000-0000-0000-000000000000}"


def braced(code):
    return "{%s}" % str(code).upper()


def product_code(version, paths):
    digest = hashlib.sha256(version.encode())
    files = []  # (name, path): a folder's files named from the folder
    for path in paths:
        if os.path.isdir(path):
            for folder, _, names in os.walk(path):
                files += [(os.path.relpath(os.path.join(folder, name), path),
                           os.path.join(folder, name)) for name in names]
        else:
            files.append((os.path.basename(path), path))
    for name, path in sorted(files):
        with open(path, "rb") as content:
            file_digest = hashlib.sha256(content.read()).hexdigest()
        digest.update(f"{name} {file_digest}\n".encode())
    return braced(uuid.uuid5(NAMESPACE, "product " + digest.hexdigest()))


class CompoundFile:
    """Just enough of the compound file format to find where each byte of a
    stream lives in the file."""

    def __init__(self, data):
        if data[:8] != bytes.fromhex("d0cf11e0a1b11ae1"):
            raise ValueError("not a compound file")
        self.data = data
        self.sector_size = 1 << struct.unpack_from("<H", data, 0x1E)[0]
        self.mini_size = 1 << struct.unpack_from("<H", data, 0x20)[0]
        first_dir, = struct.unpack_from("<I", data, 0x30)
        self.cutoff, first_minifat, minifat_count, first_difat, difat_count = \
            struct.unpack_from("<IIIII", data, 0x38)
        fat_sectors = list(struct.unpack_from("<109I", data, 0x4C))
        sector = first_difat
        for _ in range(difat_count):
            entries = struct.unpack_from(f"<{self.sector_size // 4}I", data, self.offset(sector))
            fat_sectors += entries[:-1]
            sector = entries[-1]
        self.fat = []
        for sector in fat_sectors:
            if sector in (FREE, END_OF_CHAIN):
                continue
            self.fat += struct.unpack_from(f"<{self.sector_size // 4}I", data, self.offset(sector))
        self.minifat = []
        for sector in self.chain(first_minifat) if minifat_count else []:
            self.minifat += struct.unpack_from(f"<{self.sector_size // 4}I", data, self.offset(sector))
        directory = b"".join(self.data[self.offset(s):self.offset(s) + self.sector_size]
                             for s in self.chain(first_dir))
        self.entries = {}
        for at in range(0, len(directory), 128):
            name_length, kind = struct.unpack_from("<HB", directory, at + 64)
            if kind == 0:
                continue
            name = directory[at:at + max(name_length - 2, 0)].decode("utf-16-le")
            start, size = struct.unpack_from("<IQ", directory, at + 116)
            self.entries.setdefault(name, (kind, start, size))
        _, root_start, _ = self.entries["Root Entry"]
        self.mini_stream_sectors = list(self.chain(root_start))

    def offset(self, sector):
        return (sector + 1) * self.sector_size

    def chain(self, sector, table=None):
        table = self.fat if table is None else table
        seen = set()
        while sector not in (FREE, END_OF_CHAIN):
            if sector in seen or sector >= len(table):
                raise ValueError("a broken sector chain")
            seen.add(sector)
            yield sector
            sector = table[sector]

    def stream_pieces(self, name):
        """The stream's (file offset, length) pieces, in order."""
        _, start, size = self.entries[name]
        pieces = []
        if size < self.cutoff:
            per_sector = self.sector_size // self.mini_size
            for mini in self.chain(start, self.minifat):
                sector = self.mini_stream_sectors[mini // per_sector]
                pieces.append((self.offset(sector) + mini % per_sector * self.mini_size, self.mini_size))
        else:
            pieces = [(self.offset(sector), self.sector_size) for sector in self.chain(start)]
        left, trimmed = size, []
        for at, length in pieces:
            trimmed.append((at, min(length, left)))
            left -= trimmed[-1][1]
        return trimmed


def property_offsets(stream):
    """Each property's (type, offset of its value) in a property set stream."""
    section, = struct.unpack_from("<I", stream, 28 + 16)
    count, = struct.unpack_from("<I", stream, section + 4)
    found = {}
    for index in range(count):
        pid, at = struct.unpack_from("<II", stream, section + 8 + 8 * index)
        kind, = struct.unpack_from("<H", stream, section + at)
        found[pid] = (kind, section + at + 4)
    return found


def settle(path, epoch):
    with open(path, "rb") as msi:
        data = bytearray(msi.read())
    pieces = CompoundFile(bytes(data)).stream_pieces(SUMMARY_STREAM)
    stream = bytearray(b"".join(data[at:at + length] for at, length in pieces))
    found = property_offsets(stream)
    filetime = (int(epoch) + 11644473600) * 10_000_000
    for pid in (PID_CREATE_DTM, PID_LASTSAVE_DTM):
        kind, at = found[pid]
        if kind != VT_FILETIME:
            raise ValueError(f"summary property {pid} is not a time")
        struct.pack_into("<Q", stream, at, filetime)
    kind, at = found[PID_REVISION_NUMBER]
    length, = struct.unpack_from("<I", stream, at)
    if kind != VT_LPSTR or length != len(PLACEHOLDER) + 1:
        raise ValueError("the package code is not a braced GUID")

    def write_back():
        read = 0
        for at_file, piece in pieces:
            data[at_file:at_file + piece] = stream[read:read + piece]
            read += piece

    stream[at + 4:at + 4 + len(PLACEHOLDER)] = PLACEHOLDER
    write_back()
    code = braced(uuid.uuid5(NAMESPACE, "package " + hashlib.sha256(data).hexdigest()))
    stream[at + 4:at + 4 + len(PLACEHOLDER)] = code.encode()
    write_back()
    with open(path + ".partial", "wb") as msi:
        msi.write(data)
    os.replace(path + ".partial", path)


def main(args):
    if len(args) >= 3 and args[0] == "product-code":
        print(product_code(args[1], args[2:]))
    elif len(args) == 3 and args[0] == "settle":
        settle(args[1], args[2])
    else:
        sys.exit(__doc__.strip())


if __name__ == "__main__":
    main(sys.argv[1:])
