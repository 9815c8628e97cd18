"""Runs the module's tests with pytest, as ctest calls it: exit 77 (skipped)
where pytest is missing."""
import os
import shutil
import sys
import tempfile

try:
    import pytest
except ImportError:
    print("pytest is missing (Debian: python3-pytest)", file=sys.stderr)
    sys.exit(77)

# A temporary folder of this run's own as TMPDIR: the module's and the
# command's scratch files go there by default, and pytest's folders too,
# never among other tests' in the shared /tmp.
own = tempfile.mkdtemp(prefix="surfpython.")
os.environ["TMPDIR"] = own
tempfile.tempdir = None
try:
    status = pytest.main(["-q", "-p", "no:cacheprovider"] + sys.argv[1:])
finally:
    shutil.rmtree(own, ignore_errors=True)
sys.exit(status)
