#!/usr/bin/env python3
"""Checks the built host plug-in packages: each exists in the plug-ins folder, is a zip archive
that lists every folder before the entries inside it, and carries the expected version where the
installers read it.

    check_packages.py PLUGINS_DIR VERSION
"""
import json
import os
import re
import sys
import zipfile


def folders_first(names):
    """The first entry that comes before the entry of its own folder, or None."""
    seen = set()
    for name in names:
        parent = name.rstrip("/").rpartition("/")[0]
        if parent and parent + "/" not in seen:
            return name
        if name.endswith("/"):
            seen.add(name)
    return None


def version_of(package, archive):
    if package == "TrelmoraCEP.zip":
        found = re.search(r'Version="(\d+\.\d+\.\d+)"', archive.read("CSXS/manifest.xml").decode())
        return found and found.group(1)
    if package == "TrelmoraUXP.ccx":
        return json.loads(archive.read("manifest.json"))["version"]
    found = re.search(r'"version":"(\d+\.\d+\.\d+)"', archive.read("version.json").decode())
    return found and found.group(1)


def main(plugins_dir, version):
    failures = []
    for package in ("TrelmoraCEP.zip", "TrelmoraUXP.ccx", "TrelmoraFigma.zip"):
        path = os.path.join(plugins_dir, package)
        if not os.path.isfile(path):
            failures.append(f"{package}: missing")
            continue
        with zipfile.ZipFile(path) as archive:
            names = archive.namelist()
            if archive.testzip() is not None:
                failures.append(f"{package}: damaged entry {archive.testzip()}")
            early = folders_first(names)
            if early:
                failures.append(f"{package}: {early} comes before its folder")
            found = version_of(package, archive)
            if found != version:
                failures.append(f"{package}: version {found!r}, expected {version!r}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
