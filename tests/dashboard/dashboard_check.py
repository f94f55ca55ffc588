#!/usr/bin/env python3
"""Reads the Grafana dashboard and checks, lists or converts what it holds.

  dashboard_check.py DASHBOARD check          the fields Grafana needs to import and draw it
  dashboard_check.py DASHBOARD queries        "panel title<TAB>expression" for every query,
                                              its variables filled in as Grafana would
  dashboard_check.py DASHBOARD rules FILE     every expression as a recording rule, for
                                              promtool check rules (JSON is YAML too)
  dashboard_check.py DASHBOARD typescript FILE
                                              a TypeScript module that types the dashboard
                                              and its panels' options with @grafana/schema
"""
import json
import re
import sys

# What Grafana puts in place of the variables, here for the test's Prometheus: its job is
# "mailtally", every instance is chosen ("All" is ".+"), and a rate spans a minute.
VALUES = {"job": "mailtally", "instance": ".+", "__rate_interval": "1m"}
BUILT_IN = {"__rate_interval", "__interval", "__range"}
VARIABLE = re.compile(r"\$(?:\{(\w+)\}|(\w+))")
PANEL_TYPES = {"row", "stat", "timeseries"}


def panels_of(dashboard):
    for panel in dashboard.get("panels", []):
        yield panel
        yield from panel.get("panels", [])


def queries_of(dashboard):
    for panel in panels_of(dashboard):
        for target in panel.get("targets", []):
            yield panel, target


def filled_in(expression):
    return VARIABLE.sub(lambda m: VALUES[m.group(1) or m.group(2)], expression)


def problems(dashboard):
    for field, kind in (("title", str), ("uid", str), ("schemaVersion", int), ("panels", list)):
        if not isinstance(dashboard.get(field), kind):
            yield f"the dashboard needs {field} ({kind.__name__})"
    if len(dashboard.get("uid", "")) > 40:
        yield "a uid has at most 40 characters"
    variables = {v.get("name"): v for v in dashboard.get("templating", {}).get("list", [])}
    source = variables.get("datasource", {})
    if source.get("type") != "datasource" or source.get("query") != "prometheus":
        yield "a variable datasource of type datasource chooses among the Prometheus sources"
    for name, variable in variables.items():
        if variable.get("type") == "query" and variable.get("datasource", {}).get("uid") != "${datasource}":
            yield f"variable {name} must query the chosen data source"

    ids = set()
    cells = {}
    for panel in panels_of(dashboard):
        title = panel.get("title", "?")
        if not isinstance(panel.get("id"), int) or panel["id"] in ids:
            yield f"panel {title}: an id of its own is needed"
        ids.add(panel.get("id"))
        if panel.get("type") not in PANEL_TYPES:
            yield f"panel {title}: unknown type {panel.get('type')}"
        grid = panel.get("gridPos", {})
        if not all(isinstance(grid.get(k), int) for k in "hwxy") or grid["x"] + grid["w"] > 24:
            yield f"panel {title}: gridPos must be whole numbers within 24 columns"
            continue
        for x in range(grid["x"], grid["x"] + grid["w"]):
            for y in range(grid["y"], grid["y"] + grid["h"]):
                if (x, y) in cells:
                    yield f"panel {title} overlaps panel {cells[(x, y)]}"
                    break
                cells[(x, y)] = title
        if panel.get("type") == "row":
            continue
        if panel.get("datasource") != {"type": "prometheus", "uid": "${datasource}"}:
            yield f"panel {title}: its data source must be the datasource variable"
        targets = panel.get("targets", [])
        if not targets:
            yield f"panel {title}: no query"
        if len({t.get("refId") for t in targets}) != len(targets):
            yield f"panel {title}: every query needs a refId of its own"
        for target in targets:
            if not target.get("expr"):
                yield f"panel {title}: query {target.get('refId')} has no expression"
            if target.get("datasource") != panel.get("datasource"):
                yield f"panel {title}: query {target.get('refId')} uses another data source"
            for match in VARIABLE.finditer(target.get("expr", "")):
                name = match.group(1) or match.group(2)
                if name not in variables and name not in BUILT_IN:
                    yield f"panel {title}: ${name} is no variable of the dashboard"


def typescript(dashboard):
    schema = "@grafana/schema/dist/esm/raw/composable"
    lines = [
        "import type { Dashboard } from '@grafana/schema';",
        f"import type {{ Options as StatOptions }} from '{schema}/stat/panelcfg/x/StatPanelCfg_types.gen';",
        "import type { Options as TimeSeriesOptions, FieldConfig as TimeSeriesFieldConfig }",
        f"  from '{schema}/timeseries/panelcfg/x/TimeSeriesPanelCfg_types.gen';",
        "// JSON holds the values of the schema's enums, not their members.",
        "type Json<T> = T extends string ? `${T}` : T extends readonly (infer U)[] ? Json<U>[]"
        " : T extends object ? { [K in keyof T]: Json<T[K]> } : T;",
        f"export const dashboard: Json<Dashboard> = {json.dumps(dashboard, indent=2)};",
    ]
    # A panel's options and custom field config are typed by its plugin's own schema.
    plugin_types = {"stat": ("StatOptions", None),
                    "timeseries": ("TimeSeriesOptions", "TimeSeriesFieldConfig")}
    for panel in panels_of(dashboard):
        options_type, custom_type = plugin_types.get(panel["type"], (None, None))
        if options_type:
            lines.append(f"export const options{panel['id']}: Json<{options_type}> = "
                         f"{json.dumps(panel.get('options'))};")
        if custom_type:
            custom = panel.get("fieldConfig", {}).get("defaults", {}).get("custom")
            lines.append(f"export const custom{panel['id']}: Json<{custom_type}> = "
                         f"{json.dumps(custom)};")
    return "\n".join(lines) + "\n"


def main():
    dashboard = json.load(open(sys.argv[1]))
    mode = sys.argv[2]
    if mode == "check":
        found = list(problems(dashboard))
        for problem in found:
            print(problem, file=sys.stderr)
        return 1 if found else 0
    if mode == "queries":
        for panel, target in queries_of(dashboard):
            print(f"{panel['title']}\t{filled_in(target['expr'])}")
        return 0
    if mode == "rules":
        rules = [{"record": f"dashboard:panel{panel['id']}_{target['refId']}",
                  "expr": filled_in(target["expr"])} for panel, target in queries_of(dashboard)]
        json.dump({"groups": [{"name": "dashboard", "rules": rules}]}, open(sys.argv[3], "w"),
                  indent=2)
        return 0
    if mode == "typescript":
        open(sys.argv[3], "w").write(typescript(dashboard))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
