"""The package as `cmake --install --component python` (scripts/python.sh)
installs it: the package and its native module, and nothing of the tests;
and what another interpreter than the one it was built for is told."""

import importlib.machinery
import os
import pathlib
import platform
import shutil
import subprocess
import sys

import numpy as np
import pytest

import kinlume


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


def test_the_build_names_this_interpreter():
    built = kinlume._build_info
    assert os.path.samefile(built.PYTHON, sys.executable), built.PYTHON
    assert built.PYTHON_VERSION == platform.python_version()
    assert built.NUMPY_VERSION == np.__version__


def _import_in(interpreter, site, cwd):
    """`import kinlume` in another interpreter that finds only the package's
    folder: its exit status and the traceback's last line."""
    env = {key: value for key, value in os.environ.items() if not key.startswith("PYTHON")}
    env["PYTHONPATH"] = str(site)
    run = subprocess.run([*interpreter, "-c", "import kinlume"], env=env, cwd=cwd,
                         capture_output=True, text=True, timeout=60)
    lines = run.stderr.strip().splitlines()
    return run.returncode, lines[-1] if lines else ""


def _expected(what, executable, version):
    return (f"ImportError: {what} in {executable} (Python {version}): kinlume was built for {kinlume._build_info.PYTHON} "
            f"(Python {kinlume._build_info.PYTHON_VERSION}, NumPy {kinlume._build_info.NUMPY_VERSION}); "
            f"run it with that interpreter, or build the package for this one (cmake -DPython_EXECUTABLE={executable})")


@pytest.mark.parametrize("interpreter", ["venv without system packages", "no site packages (-S)"])
def test_an_interpreter_without_numpy_fails_at_import_naming_the_built_one(tmp_path, interpreter):
    site = pathlib.Path(kinlume.__file__).parent.parent
    if interpreter.startswith("venv"):
        created = subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(tmp_path / "venv")],
                                 capture_output=True, text=True, timeout=120)
        if created.returncode != 0:
            pytest.skip(f"no venv from {sys.executable}: {created.stderr.strip()}")
        command = [str(tmp_path / "venv" / "bin" / "python")]
        executable = command[0]
    else:
        command = [sys.executable, "-S"]
        executable = sys.executable
    if subprocess.run([*command, "-c", "import numpy"], capture_output=True, timeout=60).returncode == 0:
        pytest.skip(f"{interpreter}: {executable} finds a NumPy of its own")
    status, last = _import_in(command, site, tmp_path)
    assert status != 0
    assert last == _expected("NumPy cannot be imported (No module named 'numpy')", executable, platform.python_version())


def test_a_native_module_that_does_not_load_is_named_with_the_built_interpreter(tmp_path):
    """What an interpreter of another version meets: no native module of its
    own ABI. Here the package's Python files without the module."""
    package = pathlib.Path(kinlume.__file__).parent
    copy = tmp_path / "kinlume"
    copy.mkdir()
    for file in package.glob("*.py"):
        shutil.copy(file, copy)
    status, last = _import_in([sys.executable], tmp_path, tmp_path)
    assert status != 0
    suffix = importlib.machinery.EXTENSION_SUFFIXES[0]
    assert last == _expected(f"the native module does not load: there is no _kinlume{suffix} in {copy}",
                             sys.executable, platform.python_version())
