#!/usr/bin/env python3
"""Packs a folder into a zip that depends only on the files' names, contents
and modes: entries in name order, every one dated the release's time (UTC),
no owner and no access or change times.

    pack-zip.py OUT.zip STAGING TOP SOURCE_DATE_EPOCH

STAGING/TOP is the folder; the zip holds what is below it, each name
starting with TOP/, as CPack lays it out.
"""
import os
import stat
import sys
import time
import zipfile


def main(out, staging, top, epoch):
    date_time = time.gmtime(int(epoch))[:6]
    entries = []
    for folder, dirs, files in os.walk(os.path.join(staging, top)):
        relative = os.path.relpath(folder, staging)
        entries += [os.path.join(relative, name) for name in dirs + files]
    with zipfile.ZipFile(out, "w") as archive:
        for name in sorted(entries):
            path = os.path.join(staging, name)
            mode = os.lstat(path).st_mode
            is_dir = stat.S_ISDIR(mode)
            info = zipfile.ZipInfo(name + "/" if is_dir else name, date_time)
            info.create_system = 3  # Unix, so the modes below are read
            info.external_attr = (stat.S_IFMT(mode) | stat.S_IMODE(mode)) << 16
            if is_dir:
                info.external_attr |= 0x10  # the MS-DOS directory flag
                archive.writestr(info, b"")
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as content:
                    archive.writestr(info, content.read(), compresslevel=9)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__.strip())
    main(*sys.argv[1:])
