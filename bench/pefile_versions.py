#!/usr/bin/env python3
"""Reads the version resources of the given PE files with pefile and prints the files per second.

Fast load, then only the resource directory and the version information, as a reader of version
resources would use pefile."""
import sys
import time

import pefile

paths = sys.argv[1:]
start = time.perf_counter()
versions = 0
for path in paths:
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
            if entry.id == pefile.RESOURCE_TYPE["RT_VERSION"]:
                for name in entry.directory.entries:
                    for language in name.directory.entries:
                        pe.parse_version_information(language.data.struct)
    # The parse leaves the string tables in FileInfo.
    if getattr(pe, "FileInfo", None):
        versions += 1
    pe.close()
elapsed = time.perf_counter() - start
print(f"files_per_second {len(paths) / elapsed:.1f} versions {versions}")
