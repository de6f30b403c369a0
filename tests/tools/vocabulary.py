"""The tools' one vocabulary (vocabulary.json beside this file), for the
Python readers of their outputs: an object's keys, at every depth, are
exactly those of its kind, in their order."""
import json
import os

VOCABULARY = json.load(open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "vocabulary.json")))


def key_problems(where, obj, kind):
    """What differs from the vocabulary in `obj` of `kind` and what it holds: a list of texts."""
    problems = []
    if not isinstance(obj, dict) or list(obj) != VOCABULARY[kind]:
        keys = list(obj) if isinstance(obj, dict) else obj
        problems.append(f"{where}: keys {keys}, not the vocabulary's {kind} {VOCABULARY[kind]}")
        return problems
    for key, child in VOCABULARY["nested"].get(kind, {}).items():
        value = obj[key]
        for item in value if isinstance(value, list) else [value]:
            problems += key_problems(f"{where}.{key}", item, child)
    if "arrival_utc" in obj and obj["arrival_utc"]["sec"] * 10**9 + obj["arrival_utc"]["nsec"] != obj["arrival_utc_ns"]:
        problems.append(f"{where}: arrival_utc {obj['arrival_utc']} is not arrival_utc_ns {obj['arrival_utc_ns']}")
    return problems
