"""Reads a compound file (the container of an MSI): its streams and storages,
each by its path from the root, with its class ID and, for a stream, its
bytes. Only what is needed to compare two files' contents; sector layout,
timestamps and free space are left out."""
import struct

MAGIC = bytes.fromhex("d0cf11e0a1b11ae1")
END_OF_CHAIN = 0xFFFFFFFE
NO_ENTRY = 0xFFFFFFFF
STORAGE, STREAM, ROOT = 1, 2, 5


def is_compound_file(data):
    return data[:8] == MAGIC


class _Reader:
    def __init__(self, data):
        if not is_compound_file(data):
            raise ValueError("not a compound file")
        self.data = data
        self.sector_size = 1 << struct.unpack_from("<H", data, 0x1E)[0]
        self.mini_sector_size = 1 << struct.unpack_from("<H", data, 0x20)[0]
        (fat_sectors, directory_start) = struct.unpack_from("<II", data, 0x2C)
        (self.mini_cutoff, mini_fat_start, _, difat_start, _) = struct.unpack_from("<IIIII", data, 0x38)
        per_sector = self.sector_size // 4
        # The first 109 FAT sector numbers are in the header, the rest in a
        # chain of DIFAT sectors whose last entry names the next one.
        fat_list = list(struct.unpack_from("<109I", data, 0x4C))
        sector = difat_start
        while sector not in (END_OF_CHAIN, NO_ENTRY) and len(fat_list) < fat_sectors:
            entries = struct.unpack_from(f"<{per_sector}I", self._sector(sector))
            fat_list += entries[:-1]
            sector = entries[-1]
        self.fat = []
        for sector in fat_list[:fat_sectors]:
            self.fat += struct.unpack_from(f"<{per_sector}I", self._sector(sector))
        self.mini_fat = self._table(self._chain_bytes(mini_fat_start))
        directory = self._chain_bytes(directory_start)
        self.entries = [directory[i : i + 128] for i in range(0, len(directory) - 127, 128)]
        root = self.entry(0)
        if root["type"] != ROOT:
            raise ValueError("the first directory entry is not the root")
        self.mini_stream = self._chain_bytes(root["start"])[: root["size"]]

    def _sector(self, number):
        offset = (number + 1) * self.sector_size
        if offset + self.sector_size > len(self.data):
            raise ValueError(f"sector {number} lies past the end of the file")
        return self.data[offset : offset + self.sector_size]

    @staticmethod
    def _table(data):
        return list(struct.unpack_from(f"<{len(data) // 4}I", data))

    @staticmethod
    def _chain(table, start):
        chain, sector = [], start
        while sector != END_OF_CHAIN:
            if sector >= len(table) or len(chain) > len(table):
                raise ValueError(f"a broken sector chain from {start}")
            chain.append(sector)
            sector = table[sector]
        return chain

    def _chain_bytes(self, start):
        return b"".join(self._sector(s) for s in self._chain(self.fat, start))

    def entry(self, index):
        raw = self.entries[index]
        name_bytes = struct.unpack_from("<H", raw, 0x40)[0]
        left, right, child = struct.unpack_from("<III", raw, 0x44)
        start, size = struct.unpack_from("<IQ", raw, 0x74)
        if self.sector_size == 512:
            size &= 0xFFFFFFFF  # version 3 files leave the high half undefined
        return {
            "name": raw[: max(name_bytes - 2, 0)].decode("utf-16-le", "surrogatepass"),
            "type": raw[0x42],
            "left": left,
            "right": right,
            "child": child,
            "class": raw[0x50:0x60],
            "start": start,
            "size": size,
        }

    def stream_bytes(self, entry):
        if entry["size"] < self.mini_cutoff:
            unit, table, source = self.mini_sector_size, self.mini_fat, self.mini_stream
            data = b"".join(source[s * unit : (s + 1) * unit] for s in self._chain(table, entry["start"]))
        else:
            data = self._chain_bytes(entry["start"])
        if len(data) < entry["size"]:
            raise ValueError(f"stream {entry['name']!r} is shorter than its size")
        return data[: entry["size"]]

    def walk(self, index, parent, found, seen):
        """Adds the entry at index, its siblings and everything below them."""
        if index == NO_ENTRY:
            return
        if index in seen or index >= len(self.entries):
            raise ValueError("a broken directory tree")
        seen.add(index)
        entry = self.entry(index)
        path = parent + "/" + entry["name"]
        if entry["type"] == STREAM:
            found[path] = ("stream", entry["class"], self.stream_bytes(entry))
        elif entry["type"] == STORAGE:
            found[path] = ("storage", entry["class"], None)
            self.walk(entry["child"], path, found, seen)
        self.walk(entry["left"], parent, found, seen)
        self.walk(entry["right"], parent, found, seen)


def contents(data):
    """{path: (kind, class ID, bytes or None)} of every stream and storage,
    with "" for the root storage itself."""
    reader = _Reader(data)
    root = reader.entry(0)
    found = {"": ("root", root["class"], None)}
    reader.walk(root["child"], "", found, set())
    return found
