"""Loaded by every Python test of the suite (CTest puts this folder on
PYTHONPATH): a unittest run that passed but skipped a test ends with exit
status 77, which CTest reports as "Skipped" (SKIP_RETURN_CODE), so a test
that did not run is never counted as passed. A run with a failure keeps its
status 1."""

import sys
import unittest

SKIPPED_STATUS = 77

_run_tests = unittest.TestProgram.runTests


def _run_tests_counting_skips(self):
    leave = self.exit
    self.exit = False
    _run_tests(self)
    self.exit = leave
    if not leave:
        return
    if not self.result.wasSuccessful():
        sys.exit(1)
    if self.result.skipped:
        names = "; ".join(f"{test.id()}: {reason}" for test, reason in self.result.skipped)
        print(f"skipped, so not counted as passed: {names}", file=sys.stderr)
        sys.exit(SKIPPED_STATUS)
    sys.exit(0)


unittest.TestProgram.runTests = _run_tests_counting_skips
