# Usage: python3 schema_verdicts.py SCHEMA FILE...
# Writes the verdict of the JSON Schema SCHEMA on each FILE, a line each in their order: "valid",
# "invalid: " and the error that best says why, or "not JSON: " and why, for a text that is not
# one JSON value (read as UTF-8, a byte order mark allowed, NaN and Infinity refused). The schema
# itself must be a valid schema of draft 2020-12; otherwise the exit status is 2.
import json
import sys

from jsonschema import Draft202012Validator, validators
from jsonschema.exceptions import best_match


def refuse_constant(name):
    raise ValueError(name + " is no JSON value")


def one_line(text):
    return " ".join(text.split("\n"))


def main():
    with open(sys.argv[1], encoding="utf-8") as file:
        schema = json.load(file)
    if validators.validator_for(schema, default=None) is not Draft202012Validator:
        print("the schema does not name draft 2020-12", file=sys.stderr)
        return 2
    Draft202012Validator.check_schema(schema)
    validator = Draft202012Validator(schema)
    for name in sys.argv[2:]:
        with open(name, "rb") as file:
            data = file.read()
        try:
            instance = json.loads(data.decode("utf-8-sig"), parse_constant=refuse_constant)
        except ValueError as error:  # UnicodeDecodeError and JSONDecodeError are ValueErrors
            print("not JSON: " + one_line(str(error)))
            continue
        error = best_match(validator.iter_errors(instance))
        print("valid" if error is None else "invalid: " + one_line(error.message))
    return 0


sys.exit(main())
