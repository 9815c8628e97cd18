"""Runs the module's tests with pytest, as ctest calls it: exit 77 (skipped)
where pytest is missing."""
import sys

try:
    import pytest
except ImportError:
    print("pytest is missing (Debian: python3-pytest)", file=sys.stderr)
    sys.exit(77)
sys.exit(pytest.main(["-q", "-p", "no:cacheprovider"] + sys.argv[1:]))
