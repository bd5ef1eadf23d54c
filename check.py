#!/usr/bin/env python3
"""Checks your own versions of the programs against every case of this
project, or a whole class's: python3 check.py --help says how."""
import sys

from runner import cli, private

if __name__ == "__main__":
    # What a check writes is a student's work: no other user may read it.
    private.start()
    sys.exit(cli.main(sys.argv[1:]))
