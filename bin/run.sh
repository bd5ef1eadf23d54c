#!/usr/bin/env bash
# The exercise platform's test runner: checks the program of the exercise
# SLUG, whose main.cpp is in INPUT_DIR, and writes OUTPUT_DIR/results.json,
# as runner/exercise_platform.py says.
#
#   bin/run.sh SLUG INPUT_DIR/ OUTPUT_DIR/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
PYTHONPATH=$root exec python3 -m runner.exercise_platform "$@"
