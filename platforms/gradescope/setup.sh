#!/usr/bin/env bash
# Gradescope's setup script, at the top of the bundle: Gradescope runs it
# once, as root, when it builds the autograder's image, with the bundle
# unpacked in /autograder/source.
set -euo pipefail
exec bash /autograder/source/platforms/setup.sh
