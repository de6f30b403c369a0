"""The package as `cmake --install --component python` (scripts/python.sh)
installs it: the package and its native module, and nothing of the tests."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest


def test_installed_package_imports_and_holds_no_testing_module(tmp_path):
    build = os.environ.get("KINLUME_BUILD_DIR")
    if not build or shutil.which("cmake") is None:
        pytest.skip("needs KINLUME_BUILD_DIR (a build of the package) and cmake")
    result = subprocess.run(["cmake", "--install", build, "--component", "python", "--prefix", str(tmp_path)],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    files = sorted(p.relative_to(tmp_path) for p in tmp_path.rglob("*") if p.is_file())
    packages = [p.parent for p in files if p.name == "__init__.py" and p.parent.name == "kinlume"]
    assert len(packages) == 1, files
    assert any(p.name.startswith("_kinlume") and p.suffix == ".so" for p in files), files
    assert [p for p in files if "testing" in p.name] == [], files
    # Nothing beside the package either, where the interpreter would find it.
    assert sorted({p.parts[len(packages[0].parts) - 1] for p in files}) == ["kinlume"], files

    site = tmp_path / packages[0].parent
    probe = ("import importlib.util, kinlume; print(kinlume.__file__); "
             "print(hasattr(kinlume._kinlume, '_testing'), importlib.util.find_spec('kinlume_testing') is not None)")
    env = dict(os.environ, PYTHONPATH=str(site))
    run = subprocess.run([sys.executable, "-c", probe], env=env, cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    where, found = run.stdout.splitlines()
    assert pathlib.Path(where).is_relative_to(site)
    assert found == "False False"
