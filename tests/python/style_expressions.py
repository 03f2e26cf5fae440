"""A small evaluator of MapLibre style expressions: the operators the chart style's labels and fills use,
with MapLibre's meaning (JavaScript numbers: `%` keeps the dividend's sign, `to-string` writes a whole
number without a decimal point). An operator it does not know fails the evaluation, so that a style
reaching for another (number-format, say) is noticed."""

from __future__ import annotations

import math
from typing import Any


def js_string(value: Any) -> str:
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        if math.isfinite(value) and float(value).is_integer():
            return str(int(value))
        return repr(float(value))
    return str(value)


def to_number(value: Any, *fallbacks: Any) -> float:
    for candidate in (value, *fallbacks):
        if isinstance(candidate, bool):
            return float(candidate)
        if isinstance(candidate, (int, float)):
            return candidate
        if isinstance(candidate, str):
            try:
                return float(candidate)
            except ValueError:
                continue
    raise ValueError(f"no number in {value!r}")


def evaluate(expression: Any, properties: dict, variables: dict | None = None) -> Any:
    """`expression` for a feature of `properties`."""
    variables = variables or {}

    def ev(e: Any, scope: dict) -> Any:
        if not isinstance(e, list):
            return e
        op, args = e[0], e[1:]
        if op == "literal":
            return args[0]
        if op == "get":
            return properties.get(args[0])
        if op == "has":
            return args[0] in properties
        if op == "var":
            return scope[args[0]]
        if op == "let":
            inner = dict(scope)
            for i in range(0, len(args) - 1, 2):
                inner[args[i]] = ev(args[i + 1], inner)
            return ev(args[-1], inner)
        if op == "case":
            for i in range(0, len(args) - 1, 2):
                if ev(args[i], scope):
                    return ev(args[i + 1], scope)
            return ev(args[-1], scope)
        if op == "match":
            value = ev(args[0], scope)
            for i in range(1, len(args) - 1, 2):
                labels = args[i] if isinstance(args[i], list) else [args[i]]
                if value in labels and type(value) is not bool:
                    return ev(args[i + 1], scope)
            return ev(args[-1], scope)
        if op == "coalesce":
            for arg in args:
                value = ev(arg, scope)
                if value is not None:
                    return value
            return None
        if op == "all":
            return all(ev(arg, scope) for arg in args)
        if op == "any":
            return any(ev(arg, scope) for arg in args)
        values = [ev(arg, scope) for arg in args]
        if op == "to-number":
            return to_number(*values)
        if op == "to-string":
            return js_string(values[0])
        if op == "concat":
            return "".join(js_string(v) for v in values)
        simple = {
            "!": lambda a: not a, "==": lambda a, b: a == b, "!=": lambda a, b: a != b,
            "<": lambda a, b: a < b, "<=": lambda a, b: a <= b, ">": lambda a, b: a > b, ">=": lambda a, b: a >= b,
            "-": lambda a, b=None: -a if b is None else a - b, "*": lambda a, b: a * b, "/": lambda a, b: a / b,
            "%": math.fmod, "floor": math.floor, "abs": abs, "length": len,
            "at": lambda i, items: items[int(i)], "in": lambda needle, hay: needle in hay,
            "slice": lambda s, a, b=None: s[int(a):None if b is None else int(b)],
            "max": max, "min": min,
        }
        if op == "+":
            return sum(values)
        if op not in simple:
            raise NotImplementedError(f"no operator {op!r} here")
        return simple[op](*values)

    return ev(expression, dict(variables))
