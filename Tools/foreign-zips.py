#!/usr/bin/env python3
"""Writes the files under a folder into zip archives with Python's zipfile, one for each form that
packages made by other tools come in, for the package tests:

    foreign-zips.py FOLDER OUTPUT

makes OUTPUT/KIND.zip for each KIND: deflated, bzip2 and lzma (the compression methods); streamed
(written to a pipe, so that the sizes follow each entry in a data descriptor); comment (with an
archive comment); empty (no entry at all); many (70,000 small entries under "many/" besides the
files); backslashes (folders separated by "\\", as some Windows tools write them)."""
import io
import os
import sys
import zipfile

KINDS = ['deflated', 'bzip2', 'lzma', 'streamed', 'comment', 'empty', 'many', 'backslashes']


def files(folder):
    """The files under the folder in a fixed order: names with "/" and their bytes."""
    for root, dirs, names in os.walk(folder):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(root, name)
            with open(path, 'rb') as f:
                yield os.path.relpath(path, folder).replace(os.sep, '/'), f.read()


class Pipe:
    """A file that can neither seek nor tell its position, as standard output into a pipe."""

    def __init__(self, file):
        self.file = file

    def write(self, data):
        return self.file.write(data)

    def flush(self):
        self.file.flush()


def write(kind, folder, archive):
    method = {'bzip2': zipfile.ZIP_BZIP2, 'lzma': zipfile.ZIP_LZMA}.get(kind, zipfile.ZIP_DEFLATED)
    # Built in memory: zipfile goes back to each local header, which costs a write to disk per entry.
    memory = io.BytesIO()
    with zipfile.ZipFile(Pipe(memory) if kind == 'streamed' else memory, 'w', method) as z:
        if kind == 'comment':
            z.comment = b'A package written by another tool.'
        if kind == 'many':
            for i in range(70000):
                z.writestr('many/%05d.txt' % i, str(i), zipfile.ZIP_STORED)
        if kind != 'empty':
            for name, data in files(folder):
                z.writestr(name.replace('/', '\\') if kind == 'backslashes' else name, data)
    with open(archive, 'wb') as out:
        out.write(memory.getvalue())


def main():
    folder, output = sys.argv[1:3]
    for kind in KINDS:
        write(kind, folder, os.path.join(output, kind + '.zip'))


if __name__ == '__main__':
    main()
