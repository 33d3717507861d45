#!/usr/bin/env python3
"""Checks that an installed native-messaging host manifest is the helper's
and that its path, relative to the manifest's own folder, is the installed
helper.
Usage: manifest_names_helper.py MANIFEST INSTALL_DIR (Unix paths)"""
import json
import pathlib
import sys


def main(manifest, install_dir):
    m = json.loads(manifest.read_text(encoding="utf-8"))
    host = manifest.parent / m["path"]
    ok = m["name"] == "org.velmora.tor_helper" and m["type"] == "stdio" and host.is_file() \
        and host.samefile(install_dir / "velmora-tor-helper.exe")
    if not ok:
        sys.exit(f"{manifest}: {m}")


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]))
