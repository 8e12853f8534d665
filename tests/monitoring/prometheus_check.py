"""Asks a Prometheus that scrapes node_exporter's textfile collector for kvdiskbench's metrics and
checks them against the run records; then every expression of the dashboard and the alert rules.

Arguments: Prometheus's address, the hang deadline in seconds, the record of the run whose label
was refused afterwards, the record of a good run with warnings, the dashboard JSON.
"""
import calendar
import json
import os
import re
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

BASE, HANG, REFUSED_AFTER, GOOD, DASHBOARD = sys.argv[1:]
DEADLINE = time.monotonic() + float(HANG)


def api(path, **params):
    url = BASE + path + ("?" + urllib.parse.urlencode(params) if params else "")
    with urllib.request.urlopen(url, timeout=30) as answer:
        body = json.load(answer)
    assert body["status"] == "success", body
    return body["data"]


def query(expr):
    data = api("/api/v1/query", query=expr)
    assert data["resultType"] == "vector", (expr, data)
    return data["result"]


def wait_for(what, check):
    """The check's first truthy answer; Prometheus that is not listening yet counts as not yet."""
    while True:
        try:
            got = check()
            if got:
                return got
        except (urllib.error.URLError, ConnectionError):
            pass
        if time.monotonic() > DEADLINE:
            sys.exit("hang: no %s after %s s" % (what, HANG))
        time.sleep(0.1)


def owner(record):
    volume = record["volume"]
    devices = volume["devices"]
    return {
        "host": record["label"] or record["host"]["name"],
        "directory": volume["dir_resolved"],
        "device": devices[0]["name"] if devices else volume["mount_source"],
        "fstype": volume["fs_type"],
    }


def selector(labels):
    return "{" + ",".join('%s=%s' % (k, json.dumps(v)) for k, v in labels.items()) + "}"


def value(family, labels):
    result = query(family + selector(labels))
    assert len(result) == 1, (family, labels, result)
    for key, expected in labels.items():
        assert result[0]["metric"][key] == expected, (key, result[0]["metric"])
    assert result[0]["metric"]["job"] == "node", result[0]["metric"]
    return float(result[0]["value"][1])


def close(got, expected, what):
    assert abs(got - expected) <= 1e-9 * max(1.0, abs(expected)), (what, got, expected)


def started(record):
    return calendar.timegm(time.strptime(record["started_utc"], "%Y-%m-%dT%H:%M:%SZ"))


def check_figures(record, labels):
    assert record["summary"], record
    for test in record["summary"]:
        pair, direction = test["test"].split(":")
        of_test = dict(labels, test=pair, direction=direction)
        close(value("kvdiskbench_throughput_bytes_per_second", of_test),
              test["mbps"]["best"] * 1e6, test["test"])
        close(value("kvdiskbench_operations_per_second", of_test), test["iops"]["best"], test["test"])
        close(value("kvdiskbench_mean_latency_seconds", of_test), test["lat_us"]["best"] / 1e6,
              test["test"])
    close(value("kvdiskbench_last_success_timestamp_seconds", labels), started(record), "success time")


refused_after = json.load(open(REFUSED_AFTER))
good = json.load(open(GOOD))
a, b = owner(refused_after), owner(good)

# The scrape itself: both owners' series are there.
wait_for("scrape of both hosts' series", lambda: len(query("kvdiskbench_last_run_success")) == 2)

# The refused run: its outcome and success, the figures and time of the run before it.
assert value("kvdiskbench_last_run_success", a) == 0
for outcome in ("done", "cancelled", "failed", "refused"):
    assert value("kvdiskbench_last_run_outcome", dict(a, outcome=outcome)) == (outcome == "refused")
assert value("kvdiskbench_last_run_timestamp_seconds", a) >= started(refused_after)
check_figures(refused_after, a)
assert not query("kvdiskbench_warning" + selector(a))

# The imported run, its label quoted and escaped on the way: its own figures and warnings.
assert value("kvdiskbench_last_run_success", b) == 1
assert value("kvdiskbench_last_run_outcome", dict(b, outcome="done")) == 1
close(value("kvdiskbench_last_run_timestamp_seconds", b), started(good), "run time")
close(value("kvdiskbench_last_run_duration_seconds", b), good["elapsed_s"], "duration")
check_figures(good, b)
codes = sorted(s["metric"]["code"] for s in query("kvdiskbench_warning" + selector(b)))
assert codes == sorted(w["code"] for w in good["warnings"]), codes

# Every expression of the dashboard, its variables set to all, returns data; so does each
# variable's list of values.
dashboard = json.load(open(DASHBOARD))
exprs = [t["expr"] for p in dashboard["panels"] for t in p.get("targets", [])]
assert exprs
for expr in exprs:
    assert query(expr.replace("$host", ".*").replace("$test", ".*")), expr
for variable in dashboard["templating"]["list"]:
    if variable["type"] != "query":
        continue
    inside = variable["query"]["query"][len("label_values("):-1]
    metric, label = [part.strip() for part in inside.split(",")]
    values = api("/api/v1/label/%s/values" % label, **{"match[]": metric})
    assert values, variable["name"]
    if label == "host":
        assert sorted(values) == sorted([a["host"], b["host"]]), values

# Every rule of the file beside the dashboard evaluates without an error, and the failed run is
# alerted on.
RULES = os.path.join(os.path.dirname(DASHBOARD), "kvdiskbench-alerts.yml")
RULE_NAMES = sorted(re.findall(r"^\s*- (?:alert|record): (\S+)$", open(RULES).read(), re.M))


def rules_evaluated():
    rules = [r for g in api("/api/v1/rules")["groups"] for r in g["rules"]]
    assert sorted(r["name"] for r in rules) == RULE_NAMES, rules
    for rule in rules:
        assert rule["health"] != "err", rule
    return all(r["health"] == "ok" for r in rules)


wait_for("evaluation of every alert rule", rules_evaluated)


def failed_alert():
    return [x for x in api("/api/v1/alerts")["alerts"]
            if x["labels"]["alertname"] == "KvdiskbenchRunFailed"]


alerts = wait_for("alert for the refused run", failed_alert)
assert [x["labels"]["host"] for x in alerts] == [a["host"]], alerts
others = [x["labels"]["alertname"] for x in api("/api/v1/alerts")["alerts"]]
assert set(others) == {"KvdiskbenchRunFailed"}, others
