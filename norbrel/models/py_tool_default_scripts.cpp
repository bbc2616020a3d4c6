// The scripts of the default Python tools. Each one is the tool's own step
// (execute) followed by the shared request loop of the Python tool runtime.
#include "norbrel/models/py_tool_default_scripts.h"

namespace norbrel::default_py_scripts {

namespace {

const char* const kCsvAnalyzer = R"PYSRC(import csv
import io
import json
import math
import statistics
import sys
from collections import Counter


def _number(value):
    text = value.replace(",", "").strip()
    if not text:
        return None
    try:
        number = float(text)
    except ValueError:
        return None
    # "nan" and "inf" parse as floats but are no data values, and JSON has no form for them.
    return number if math.isfinite(number) else None


def _arg(args, key, default):
    value = args.get(key)
    return default if value is None else value


def execute(args):
    csv_data = _arg(args, "csv_data", "")
    delimiter = _arg(args, "delimiter", ",")
    max_rows = int(_arg(args, "max_rows", 10000))
    top_k = int(_arg(args, "top_k", 5))
    if not str(csv_data).strip():
        return {"error": "csv_data is empty"}

    reader = csv.reader(io.StringIO(str(csv_data)), delimiter=delimiter)
    columns = next(reader, None) or []
    rows = []
    for row in reader:
        if len(rows) >= max_rows:
            break
        if row:
            rows.append(row)
    if not rows:
        return {"error": "No data rows found", "columns": columns}

    profile = {}
    for index, name in enumerate(columns):
        values = [row[index] if index < len(row) else "" for row in rows]
        numbers = [n for n in (_number(v) for v in values) if n is not None]
        present = [v.strip() for v in values if v.strip()]
        count = len(values)
        null_count = count - len(present)
        stats = {
            "type": "numeric" if len(numbers) > count / 2 else "categorical",
            "count": count,
            "null_count": null_count,
            "null_pct": round(null_count / count * 100, 2),
            "unique_count": len(set(present)),
            "top_k_frequencies": [
                {"value": value, "count": times} for value, times in Counter(present).most_common(max(top_k, 0))
            ],
        }
        if stats["type"] == "numeric":
            ordered = sorted(numbers)
            n = len(ordered)
            stats["min"] = round(ordered[0], 4)
            stats["max"] = round(ordered[-1], 4)
            stats["mean"] = round(statistics.mean(ordered), 4)
            stats["median"] = round(statistics.median(ordered), 4)
            stats["stdev"] = round(statistics.stdev(ordered), 4) if n > 1 else 0
            stats["q1"] = round(ordered[n // 4], 4)
            stats["q3"] = round(ordered[(3 * n) // 4], 4)
        profile[name] = stats

    return {
        "rows_analyzed": len(rows),
        "columns_found": len(columns),
        "column_names": columns,
        "profile": profile,
    }
)PYSRC";

const char* const kJsonQuery = R"PYSRC(import ast
import json
import sys


class _Refused(Exception):
    pass


_COMPARE = {
    ast.Eq: lambda a, b: a == b,
    ast.NotEq: lambda a, b: a != b,
    ast.Lt: lambda a, b: a < b,
    ast.LtE: lambda a, b: a <= b,
    ast.Gt: lambda a, b: a > b,
    ast.GtE: lambda a, b: a >= b,
    ast.In: lambda a, b: a in b,
    ast.NotIn: lambda a, b: a not in b,
    ast.Is: lambda a, b: a is b,
    ast.IsNot: lambda a, b: a is not b,
}


def _evaluate(node, item):
    # The filter is model-written text: it is walked node by node over a fixed
    # set of harmless kinds instead of being handed to eval, so no name other
    # than item, no attribute, call or import can ever be reached.
    if isinstance(node, ast.Expression):
        return _evaluate(node.body, item)
    if isinstance(node, ast.Constant):
        return node.value
    if isinstance(node, ast.Name) and node.id == "item" and isinstance(node.ctx, ast.Load):
        return item
    if isinstance(node, ast.Subscript) and isinstance(node.ctx, ast.Load):
        index = node.slice
        if type(index).__name__ == "Index":  # Python before 3.9 wraps the index
            index = index.value
        return _evaluate(node.value, item)[_evaluate(index, item)]
    if isinstance(node, ast.Compare):
        left = _evaluate(node.left, item)
        for op, comparator in zip(node.ops, node.comparators):
            right = _evaluate(comparator, item)
            if not _COMPARE[type(op)](left, right):
                return False
            left = right
        return True
    if isinstance(node, ast.BoolOp):
        value = None
        for operand in node.values:
            value = _evaluate(operand, item)
            if isinstance(node.op, ast.And) and not value:
                return value
            if isinstance(node.op, ast.Or) and value:
                return value
        return value
    if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.Not):
        return not _evaluate(node.operand, item)
    if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.USub):
        value = _evaluate(node.operand, item)
        if isinstance(value, (int, float)) and not isinstance(value, bool):
            return -value
    if isinstance(node, (ast.List, ast.Tuple)) and isinstance(node.ctx, ast.Load):
        return [_evaluate(element, item) for element in node.elts]
    raise _Refused("expression element not allowed: " + type(node).__name__)


def _keeps(tree, item):
    if tree is None:
        return False
    try:
        return bool(_evaluate(tree, item))
    except Exception:
        return False


def execute(args):
    data = args.get("data")
    if isinstance(data, str):
        data = json.loads(data)
    if isinstance(data, dict):
        items = [data]
    elif isinstance(data, list):
        items = list(data)
    else:
        return {"error": "data must be a JSON object or array"}
    original_count = len(items)

    expression = str(args.get("filter") or "").strip()
    if expression:
        try:
            tree = ast.parse(expression, mode="eval")
        except (SyntaxError, ValueError):
            tree = None
        items = [item for item in items if _keeps(tree, item)]

    fields = args.get("project_fields")
    if isinstance(fields, list) and fields:
        items = [
            {field: item[field] for field in fields if field in item} if isinstance(item, dict) else {}
            for item in items
        ]

    sort_by = str(args.get("sort_by") or "").strip()
    if sort_by:
        descending = sort_by.startswith("-")
        field = sort_by.lstrip("-")
        items = sorted(
            items,
            key=lambda item: item.get(field, "") if isinstance(item, dict) else "",
            reverse=descending,
        )
    filtered_count = len(items)

    result = items
    group_by = str(args.get("group_by") or "").strip()
    if group_by:
        groups = {}
        for item in items:
            key = str(item[group_by]) if isinstance(item, dict) and group_by in item else "null"
            groups.setdefault(key, []).append(item)
        aggregate = args.get("aggregate")
        if isinstance(aggregate, dict) and aggregate:
            field = aggregate.get("field", "")
            function = str(aggregate.get("function", "count")).lower()
            result = {}
            for key, members in groups.items():
                numbers = [
                    m[field] for m in members
                    if isinstance(m, dict) and field in m and isinstance(m[field], (int, float))
                ]
                if function == "count":
                    result[key] = len(members)
                elif function == "sum":
                    result[key] = sum(numbers)
                elif function == "avg":
                    result[key] = round(sum(numbers) / len(numbers), 4) if numbers else None
                elif function == "min":
                    result[key] = min(numbers) if numbers else None
                elif function == "max":
                    result[key] = max(numbers) if numbers else None
        else:
            result = groups

    limit = args.get("limit")
    if limit is not None and limit != 0 and isinstance(result, list):
        result = result[:limit]

    return {"original_count": original_count, "filtered_count": filtered_count, "result": result}
)PYSRC";

const char* const kTextClassify = R"PYSRC(import json
import re
import sys


def _arg(args, key, default):
    value = args.get(key)
    return default if value is None else value


def execute(args):
    text = str(_arg(args, "text", ""))
    rules = _arg(args, "rules", [])
    case_sensitive = bool(_arg(args, "case_sensitive", False))
    top_k = int(_arg(args, "top_k", 3))
    if not text.strip():
        return {"error": "text is empty"}
    if not rules:
        return {"error": "no rules provided", "classifications": []}

    flags = 0 if case_sensitive else re.IGNORECASE

    def matches(keyword):
        keyword = str(keyword)
        if not keyword.strip():
            return False
        return re.search(r"\b" + re.escape(keyword) + r"\b", text, flags) is not None

    def label_of(rule):
        return _arg(rule, "label", "unknown")

    rule_count = len(rules)
    rules = [rule for rule in rules if isinstance(rule, dict)]
    listed = []
    for rule in rules:
        include = _arg(rule, "include_keywords", [])
        exclude = _arg(rule, "exclude_keywords", [])
        if not include:
            continue
        if any(matches(keyword) for keyword in exclude):
            continue
        counted = [keyword for keyword in include if str(keyword).strip()]
        if not counted:
            continue
        matched = [keyword for keyword in counted if matches(keyword)]
        score = round(len(matched) / len(counted), 4)
        if score >= float(_arg(rule, "min_score", 0.5)):
            listed.append(
                {"label": label_of(rule), "score": score, "matched_keywords": matched, "total_keywords": len(counted)}
            )

    classifications = sorted(listed, key=lambda entry: -entry["score"])[: max(top_k, 0)]
    best = classifications[0] if classifications else None

    highlights = []
    if best is not None:
        haystack = text if case_sensitive else text.lower()
        for rule in rules:
            if label_of(rule) != best["label"]:
                continue
            for keyword in _arg(rule, "include_keywords", []):
                needle = str(keyword) if case_sensitive else str(keyword).lower()
                if needle in haystack:
                    highlights.append(keyword)
            break

    return {
        "text_length": len(text),
        "rules_evaluated": rule_count,
        "classifications": classifications,
        "best_label": best["label"] if best else None,
        "best_score": best["score"] if best else 0.0,
        "matched_highlights": highlights[:10],
    }
)PYSRC";

const char* const kRunPython = R"PYSRC(import io
import json
import sys
import traceback

_MISSING_LIBRARY_ADVICE = (
    "This tool is stdlib-only — no third-party packages. "
    "Use only built-in modules (os, sys, json, csv, io, re, "
    "math, pathlib, sqlite3, etc.) or create a named Python "
    "tool with the required pip packages."
)


def execute(args):
    code = str(args.get("code") or "")
    if not code.strip():
        return {"error": "code is empty"}

    captured_out = io.StringIO()
    captured_err = io.StringIO()
    saved_out, saved_err = sys.stdout, sys.stderr
    sys.stdout, sys.stderr = captured_out, captured_err
    failure = None
    try:
        exec(compile(code, "<run_python>", "exec"), {"__name__": "__main__"})
    except ModuleNotFoundError as exc:
        failure = {"error": "Missing Python library: " + str(exc.name) + ". " + _MISSING_LIBRARY_ADVICE}
    except BaseException:
        # SystemExit included: the reply line must still be written.
        failure = {"error": traceback.format_exc().strip()}
    finally:
        sys.stdout, sys.stderr = saved_out, saved_err

    output = captured_out.getvalue()
    if failure is not None:
        failure["partial_output"] = output if output.strip() else None
        return failure
    result = {"output": output}
    errors = captured_err.getvalue().strip()
    if errors:
        result["stderr"] = errors
    return result
)PYSRC";

// One JSON request per non-blank input line, one reply line per request,
// flushed at once. Results that JSON cannot carry (NaN, infinity) turn into
// an error reply instead of a line the runtime could not read. It imports
// what it uses itself, so it can follow any script.
const char* const kProtocol = R"PYSRC(

# ===== NORBREL STDIO PROTOCOL (DO NOT EDIT BELOW) =====
import json
import sys


def _main():
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            request = json.loads(line)
            args = request.get("args")
            if args is None:
                args = {}
            reply = json.dumps({"success": True, "result": execute(args)}, allow_nan=False)
        except Exception as exc:
            reply = json.dumps({"success": False, "error": str(exc)})
        sys.stdout.write(reply + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    _main()
)PYSRC";

QString withProtocol(const char* step) { return QString::fromUtf8(step) + QString::fromUtf8(kProtocol); }

} // namespace

QString stdioProtocolSection() { return QString::fromUtf8(kProtocol); }

QString csvAnalyzer() { return withProtocol(kCsvAnalyzer); }
QString jsonQuery() { return withProtocol(kJsonQuery); }
QString textClassify() { return withProtocol(kTextClassify); }
QString runPython() { return withProtocol(kRunPython); }

} // namespace norbrel::default_py_scripts
