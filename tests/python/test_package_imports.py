"""The keelson package's modules: each imports on its own, and no two reach each other (at module level or
inside a function), so that what a command needs is found by following imports one way."""

from __future__ import annotations

import ast
import subprocess
import sys
from pathlib import Path

import keelson

PACKAGE = Path(keelson.__file__).resolve().parent


def module_names() -> dict[str, Path]:
    names = {}
    for path in sorted(PACKAGE.rglob("*.py")):
        parts = path.relative_to(PACKAGE.parent).with_suffix("").parts
        names[".".join(parts[:-1] if parts[-1] == "__init__" else parts)] = path
    return names


def imports_of(path: Path, modules: dict[str, Path]) -> set[str]:
    """The package's modules that `path` imports, anywhere in it."""
    found = set()
    for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
        if isinstance(node, ast.Import):
            found.update(alias.name for alias in node.names if alias.name in modules)
        elif isinstance(node, ast.ImportFrom) and node.module and node.level == 0 and node.module in modules:
            for alias in node.names:
                submodule = f"{node.module}.{alias.name}"
                found.add(submodule if submodule in modules else node.module)
    return found


def cycles_in(graph: dict[str, set[str]]) -> list[list[str]]:
    """The import circles of `graph`, one per module that closes one, as the trail that closes it."""
    cycles, done = [], set()

    def walk(name: str, trail: list[str]) -> None:
        for target in sorted(graph.get(name, ())):
            if target in trail:
                cycles.append(trail[trail.index(target):] + [target])
            elif target not in done:
                walk(target, trail + [target])
        done.add(name)

    for name in sorted(graph):
        if name not in done:
            walk(name, [name])
    return cycles


def test_no_two_modules_of_the_package_import_each_other():
    modules = module_names()
    graph = {name: imports_of(path, modules) - {name} for name, path in modules.items()}
    assert not cycles_in(graph), cycles_in(graph)


def test_each_module_imports_on_its_own():
    for name in module_names():
        if name.endswith(".__main__"):
            continue  # runs the command
        result = subprocess.run([sys.executable, "-c", f"import {name}"], capture_output=True, text=True)
        assert result.returncode == 0, (name, result.stderr)
