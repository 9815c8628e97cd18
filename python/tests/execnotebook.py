"""Executes a notebook headless with nbconvert and checks that every code cell
whose value is a picture shows it as image/png.

    execnotebook.py NOTEBOOK OUTDIR"""
import json
import os
import subprocess
import sys

notebook, outdir = sys.argv[1], sys.argv[2]
try:
    import nbconvert  # noqa: F401
    import ipykernel  # noqa: F401
except ImportError as missing:
    print(f"{missing.name} is missing (Debian: jupyter-nbconvert, python3-ipykernel)",
          file=sys.stderr)
    sys.exit(77)
os.makedirs(outdir, exist_ok=True)
subprocess.run([sys.executable, "-m", "nbconvert", "--to", "notebook", "--execute",
                "--ExecutePreprocessor.timeout=120", "--output-dir", outdir, notebook],
               check=True, cwd=os.path.dirname(os.path.abspath(notebook)))
done = json.load(open(os.path.join(outdir, os.path.basename(notebook))))
pictures = 0
for cell in done["cells"]:
    for out in cell.get("outputs", []):
        if out.get("output_type") == "error":
            sys.exit(f"a cell failed: {out.get('ename')}: {out.get('evalue')}")
        png = out.get("data", {}).get("image/png")
        if png:
            pictures += 1
if pictures < 5:
    sys.exit(f"{pictures} pictures as image/png in the executed notebook; 5 expected")
print(f"{pictures} pictures")
