"""hyperfine_ratio.py NAME EXPORT...: the median time of each command over the runs of all the
hyperfine JSON exports given, then "ratio NAME <first command / second command>"."""
import json
import statistics
import sys

name, exports = sys.argv[1], sys.argv[2:]
times = {}
for export in exports:
    with open(export) as f:
        for result in json.load(f)["results"]:
            times.setdefault(result["command"], []).extend(result["times"])
median = {command: statistics.median(values) for command, values in times.items()}
for command, value in median.items():
    print(f"{command}: median {value * 1000:.1f} ms over {len(times[command])} runs")
lumetra, peer = list(median)[:2]
print(f"ratio {name} {median[lumetra] / median[peer]:.3f}")
