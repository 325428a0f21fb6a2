#!/usr/bin/env python3
"""Turns the measurements of bench/run into bench/RESULTS.md and the launch-scale plot."""
import json
import pathlib
import statistics
import subprocess
import sys
import time


def median(values):
    return statistics.median(values)


def ms(seconds):
    return f"{seconds * 1e3:,.1f} ms" if seconds >= 0.01 else f"{seconds * 1e3:.2f} ms"


def mb(kb):
    return f"{kb / 1024:,.1f} MB"


def yes(met):
    return "yes" if met else "**no**"


def spread(values, unit):
    """The median of `values` and their range, each through `unit`."""
    return f"{unit(median(values))} ({unit(min(values))} to {unit(max(values))})"


def s3(value):
    return f"{value:.3f} s"


def moves(results):
    """What the run logs say of the moves aside: the median number moved, and the median time
    per move where the logs give it."""
    moved = median([r["moved"] for r in results])
    per = [r["per_move_s"] for r in results if r["per_move_s"] is not None]
    text = f"{moved:,.0f} moved"
    if per:
        text += f", {median(per) * 1e6:,.0f} µs each ({min(per) * 1e6:,.0f} to " \
                f"{max(per) * 1e6:,.0f})"
    elif moved:
        text += " (too few lines kept to time them)"
    return text


def micro_medians(micro):
    """Median real time of each Google Benchmark, in its own unit, and that unit."""
    medians = {}
    for bench in micro["benchmarks"]:
        if bench.get("aggregate_name") == "median":
            medians[bench["run_name"]] = (bench["real_time"], bench["time_unit"])
    return medians


SHIPPED = [None]  # set by main: the bound on the deletions at once the program ships with


def of_shipped(row):
    """The runs of the program with the bound it ships with."""
    return row["program"][SHIPPED[0]]


def rows(whole, micro):
    table = []
    shipped = whole["shipped"]

    wait = whole.get("wait")
    if wait:
        cpu = [r["cpu_s"] for r in wait["program"]]
        base_cpu = [r["cpu_s"] for r in wait["baseline"]]
        table.append(("1", "CPU of the wait: the program's own user + system time, Restart "
                      "\"Y\", empty public folder", ms(median(cpu)),
                      f"{ms(median(base_cpu))} (C loop polling the clock)",
                      f"{median(cpu) / median(base_cpu):.5f}", "< 10 ms", yes(max(cpu) < 0.010)))

        late = [r["late_ms"] for r in wait["program"]]
        base_late = [r["late_ms"] for r in wait["baseline"]]
        # The timestamps are taken by two separate sc processes once they have started, so the
        # gap carries the difference of their start-up times; the polling loop, which is never
        # late, shows how large that is.
        resolution = max(0.5, max(abs(x) for x in base_late))
        table.append(("2", "Start accuracy: start command after the stop command, beyond 6 s "
                      "(fake sc timestamps)",
                      f"{median(late):+.2f} ms ({min(late):+.2f} to {max(late):+.2f})",
                      f"{median(base_late):+.2f} ms ({min(base_late):+.2f} to "
                      f"{max(base_late):+.2f}) (polling loop)",
                      "—", "0 to 20 ms late, never early",
                      yes(max(late) < 20 and min(late) > -resolution)))

    per_folder = {}
    launch = whole.get("launch")
    if launch:
        for size, results in launch.items():
            wall = median([r["wall_s"] for r in of_shipped(results)])
            base = median([r["wall_s"] for r in results["baseline"]])
            per_folder[int(size)] = (wall / int(size), base / int(size))
            table.append(("3", f"Wall time, start to exit, Restart \"N\", {int(size):,} "
                          "subfolders", ms(wall), f"{ms(base)} (C loop of the same deletions)",
                          f"{wall / base:.2f}", "≤ 1.2 × baseline", yes(wall / base <= 1.2)))
        sizes = sorted(per_folder)
        growth = per_folder[sizes[-1]][0] / per_folder[sizes[-2]][0]
        base_growth = per_folder[sizes[-1]][1] / per_folder[sizes[-2]][1]
        table.append(("3", f"Growth: time per subfolder at {sizes[-2]:,} → {sizes[-1]:,}",
                      f"{per_folder[sizes[-2]][0] * 1e3:.3f} → "
                      f"{per_folder[sizes[-1]][0] * 1e3:.3f} ms (× {growth:.2f})",
                      f"{per_folder[sizes[-2]][1] * 1e3:.3f} → "
                      f"{per_folder[sizes[-1]][1] * 1e3:.3f} ms (× {base_growth:.2f})",
                      f"{growth / base_growth:.2f}",
                      "grows as the baseline does (ratio 0.8 to 1.25)",
                      yes(0.8 <= growth / base_growth <= 1.25)))

    removal = whole.get("removal")
    if removal:
        gone = median([r["gone_s"] for r in of_shipped(removal)])
        base_gone = median([r["gone_s"] for r in removal["baseline"]])
        table.append(("6", f"Removal: start until {removal['size']:,} subfolders of "
                      f"{removal['files']} files are gone and every process has ended",
                      ms(gone), f"{ms(base_gone)} (C loop starting rm -rf per subfolder)",
                      f"{gone / base_gone:.2f}", "≤ 0.5 × baseline",
                      yes(gone <= 0.5 * base_gone)))

    log = whole.get("log")
    for size, results in (log or {}).items():
        wall = median([r["wall_s"] for r in results["with_log"]])
        base = median([r["wall_s"] for r in results["without_log"]])
        cpu = median([r["cpu_s"] for r in results["with_log"]])
        base_cpu = median([r["cpu_s"] for r in results["without_log"]])
        table.append(("7", f"Run log: wall time, start to exit, Restart \"N\", {int(size):,} "
                      f"subfolders, a line each (own CPU {ms(cpu)} against {ms(base_cpu)})",
                      ms(wall), f"{ms(base)} (the same run without LogFile)",
                      f"{wall / base:.2f}", "≤ 1.05 × without a log", yes(wall / base <= 1.05)))

    tree = whole.get("tree")
    if tree:
        reference = median([r["peak_rss_kb"] for r in of_shipped(tree["few"])])
        for case in ("many", "deep"):
            row = tree[case]
            alive = max(r["peak_deletions"] for r in of_shipped(row))
            base_alive = max(r["peak_deletions"] for r in row["baseline"])
            table.append(("8", f"Deletion processes alive at the peak, {row['what']}",
                          f"{alive:,}", f"{base_alive:,} (C loop starting rm -rf per subfolder)",
                          "—", f"≤ {shipped}", yes(alive <= int(shipped))))
        for case in ("few", "many", "deep"):
            row = tree[case]
            peak = median([r["peak_rss_kb"] for r in of_shipped(row)])
            base_peak = median([r["peak_rss_kb"] for r in row["baseline"]])
            reference_case = case == "few"
            table.append(("8", "Peak memory of every process of the run (resident sizes added "
                          f"up), {row['what']}", mb(peak),
                          f"{mb(base_peak)} (C loop starting rm -rf per subfolder)",
                          f"{peak / base_peak:.2f}",
                          "—" if reference_case else f"≤ 1.25 × the peak with "
                          f"{tree['few']['what']}",
                          "—" if reference_case else yes(peak <= 1.25 * reference)))

    memory = whole.get("memory")
    if memory:
        rss = {int(s): median([r["maxrss_kb"] for r in v["program"]]) for s, v in memory.items()}
        base_rss = {int(s): median([r["maxrss_kb"] for r in v["baseline"]])
                    for s, v in memory.items()}
        for size in sorted(rss):
            table.append(("4", f"Peak resident size, listing and selection, {size:,} subfolders",
                          mb(rss[size]), f"{mb(base_rss[size])} (C listing keeping the names)",
                          f"{rss[size] / base_rss[size]:.2f}", "—", "—"))
        small, large = min(rss), max(rss)
        per = (rss[large] - rss[small]) * 1024 / (large - small)
        base_per = (base_rss[large] - base_rss[small]) * 1024 / (large - small)
        table.append(("4", f"Growth per subfolder, {small:,} → {large:,}", f"{per:.0f} B",
                      f"{base_per:.0f} B", f"{per / base_per:.2f}" if base_per > 0 else "—",
                      "< 300 B", yes(per < 300)))

    service = whole.get("service")
    if service:
        before = f"(the program of `{whole['before']}`)"
        for row in service.values():
            what = f"{row['size']:,} subfolders of {row['files']} files"
            down = [r["down_s"] for r in row["program"]]
            base_down = [r["down_s"] for r in row["before"]]
            table.append(("9", f"Service down: `sc stop` to `sc start` as the fake sc saw them, "
                          f"Restart \"Y\", {what}", spread(down, s3),
                          f"{spread(base_down, s3)} {before}",
                          f"{median(down) / median(base_down):.2f}", "≤ 6.5 s in every run",
                          yes(max(down) <= 6.5)))
            gone = median([r["ended_s"] for r in row["program"]])
            base_gone = median([r["ended_s"] for r in row["before"]])
            table.append(("9", f"All gone and every process ended, Restart \"Y\", {what}",
                          seconds(gone), f"{seconds(base_gone)} {before}",
                          f"{gone / base_gone:.2f}", "≤ 1.1 × the earlier program",
                          yes(gone <= 1.1 * base_gone)))
            alive = max(r["peak_deletions"] for r in row["program"])
            base_alive = max(r["peak_deletions"] for r in row["before"])
            table.append(("9", f"Deletion processes alive at the peak, Restart \"Y\", {what}",
                          f"{alive:,}", f"{base_alive:,} {before}", "—", f"≤ {shipped}",
                          yes(alive <= int(shipped))))
            table.append(("9", f"Moved aside ahead of the start or when it was due, {what} "
                          "(run log)", moves(row["program"]), "—", "—", "report", "—"))

    medians = micro_medians(micro)
    settings, unit = medians["BM_SettingsFileReadTwoWriteOne"]
    getline, getline_unit = medians["BM_SettingsFileGetlineOnce"]
    table.append(("5", "Settings file of 1 MB with 6,618 sections: both keys read and one "
                  "written (fresh backend, file replaced and synced)", f"{settings:.2f} {unit}",
                  f"{getline:.2f} {getline_unit} (one std::getline pass)",
                  f"{settings / getline:.1f}", "report the ratio", "—"))

    win32 = whole.get("win32")
    if win32 is None:
        pass
    elif "skipped" in win32:
        table.append(("W", "Windows build under Wine", "not measured", win32["skipped"],
                      "—", "—", "—"))
    else:
        build = "32-bit" if win32["arch"] == "win32" else "64-bit"
        cpu = median([r["cpu_s"] for r in win32["wait"]])
        cpu_no_wait = median([r["cpu_s"] for r in win32["no_wait"]])
        wall = [r["wall_s"] for r in win32["launch_100"]]
        table.append(("W1", f"Windows build ({build}) under Wine: CPU of the wait, a run with "
                      "Restart \"Y\" (empty folder; stop and start launched) less one with "
                      "Restart \"N\" (two subfolders deleted; as many launches); the program's "
                      "process, the wine server not counted", f"{ms(cpu - cpu_no_wait)} "
                      f"({ms(cpu)} - {ms(cpu_no_wait)})",
                      f"{ms(cpu_no_wait)} (the run with Restart \"N\")", "—", "< 10 ms",
                      yes(cpu - cpu_no_wait < 0.010)))
        table.append(("W3", f"Windows build ({build}) under Wine: wall time, Restart \"N\", "
                      "100 subfolders (cmd.exe deletions)", ms(median(wall)), "—", "—", "—",
                      "—"))
        removal = win32["removal"]
        what = f"{removal['size']} subfolders of {removal['files']} files"
        baseline = "(C program starting every cmd.exe at once)"
        gone = median([r["gone_s"] for r in of_shipped(removal)])
        base_gone = median([r["gone_s"] for r in removal["baseline"]])
        table.append(("W4", f"Windows build ({build}) under Wine, {what}: start until all are "
                      "gone", seconds(gone), f"{seconds(base_gone)} {baseline}",
                      f"{gone / base_gone:.2f}", "≤ 1.0 × baseline", yes(gone <= base_gone)))
        alive = max(r["peak_deletions"] for r in of_shipped(removal))
        base_alive = max(r["peak_deletions"] for r in removal["baseline"])
        table.append(("W4", f"Windows build ({build}) under Wine, {what}: cmd.exe alive at the "
                      "peak", f"{alive:,}", f"{base_alive:,} {baseline}", "—", f"≤ {shipped}",
                      yes(alive <= int(shipped))))
        peak = median([r["peak_rss_kb"] for r in of_shipped(removal)])
        base_peak = median([r["peak_rss_kb"] for r in removal["baseline"]])
        table.append(("W4", f"Windows build ({build}) under Wine, {what}: peak memory of the "
                      "Wine processes of the run and the wine server (resident sizes added up)",
                      mb(peak), f"{mb(base_peak)} {baseline}", f"{peak / base_peak:.2f}",
                      "≤ 1.0 × baseline", yes(peak <= base_peak)))
        table += windows_service_rows(win32, build, whole["before"], shipped)
    return table, per_folder


def windows_service_rows(win32, build, before_commit, shipped):
    """Rows W5: the service's down time under Wine. What a service start costs is taken from the
    runs with an empty public folder, of both programs (it is Wine's and the service's, not the
    program's)."""
    service = win32.get("service")
    if not service:
        return []
    if "skipped" in service:
        return [("W5", f"Windows build ({build}) under Wine: the service's down time",
                 "not measured", service["skipped"], "—", "—", "—")]
    table = []
    before = f"(the program of `{before_commit}`)"
    empty = next(row for row in service.values() if row["size"] == 0)
    costs = [r["start_cost_s"] for kind in ("program", "before") for r in empty[kind]
             if r["start_cost_s"] is not None]
    lags = [r["stop_lag_s"] for kind in ("program", "before") for r in empty[kind]
            if r["stop_lag_s"] is not None]
    cost = median(costs)
    table.append(("W5", f"Windows build ({build}) under Wine, empty public folder: what a service "
                  "start costs, from `launched: sc start` in the run log to the service's own "
                  f"start (both programs' runs; the stop: {spread(lags, s3)} from `launched: sc "
                  "stop` to the service's stop)", spread(costs, s3), "—", "—", "report", "—"))
    for row in service.values():
        what = ("empty public folder" if row["size"] == 0 else
                f"{row['size']:,} subfolders of {row['files']} files")
        down = [r["down_s"] for r in row["program"]]
        base_down = [r["down_s"] for r in row["before"]]
        until = [r["until_start_command_s"] for r in row["program"]
                 if r["until_start_command_s"] is not None]
        table.append(("W5", f"Windows build ({build}) under Wine, Restart \"Y\", {what}: service "
                      "down, from its stop to its start as the stand-in service logged them (in "
                      "brackets after the range: of that, until `launched: sc start` in the run "
                      "log)", f"{spread(down, s3)} ({s3(median(until))})",
                      f"{spread(base_down, s3)} {before}",
                      f"{median(down) / median(base_down):.2f}",
                      f"≤ 6 s + a start ({s3(6 + cost)})", yes(median(down) <= 6 + cost)))
        if row["size"] == 0:
            continue
        gone = median([r["gone_s"] for r in row["program"]])
        base_gone = median([r["gone_s"] for r in row["before"]])
        table.append(("W5", f"Windows build ({build}) under Wine, Restart \"Y\", {what}: start "
                      "until all are gone", seconds(gone), f"{seconds(base_gone)} {before}",
                      f"{gone / base_gone:.2f}", "report", "—"))
        alive = max(r["peak_deletions"] for r in row["program"])
        base_alive = max(r["peak_deletions"] for r in row["before"])
        table.append(("W5", f"Windows build ({build}) under Wine, Restart \"Y\", {what}: "
                      "cmd.exe alive at the peak", f"{alive:,}", f"{base_alive:,} {before}", "—",
                      f"≤ {shipped}", yes(alive <= int(shipped))))
        table.append(("W5", f"Windows build ({build}) under Wine, {what}: moved aside ahead of the "
                      "start or when it was due (run log)", moves(row["program"]), "—", "—", "report", "—"))
    return table


def bound_rows(whole):
    """One row per figure, one column per bound on the deletions at once: the figures K is
    chosen from."""
    ks = whole["ks"]
    table = []

    def add(figure, values, baseline, target):
        table.append([figure] + values + [baseline, target])

    def timed(row, key, unit=ms):
        base = median([r[key] for r in row["baseline"]])
        values = []
        for k in ks:
            value = median([r[key] for r in row["program"][k]])
            values.append(f"{unit(value)} ({value / base:.2f})")
        return values, unit(base)

    launch = whole.get("launch")
    if launch:
        for size, row in launch.items():
            values, base = timed(row, "wall_s")
            add(f"3: wall time, {int(size):,} subfolders (ratio to the baseline)", values, base,
                "≤ 1.2 ×")
    removal = whole.get("removal")
    if removal:
        values, base = timed(removal, "gone_s")
        add(f"6: {removal['size']:,} subfolders of {removal['files']} files gone", values, base,
            "≤ 0.5 ×")
    tree = whole.get("tree")
    if tree:
        for case in ("many", "deep"):
            row = tree[case]
            add(f"8: deletions alive at the peak, {row['what']}",
                [f"{max(r['peak_deletions'] for r in row['program'][k]):,}" for k in ks],
                f"{max(r['peak_deletions'] for r in row['baseline']):,}", "≤ K")
        for case in ("few", "many", "deep"):
            row = tree[case]
            add(f"8: peak memory of the run, {row['what']}",
                [mb(median([r["peak_rss_kb"] for r in row["program"][k]])) for k in ks],
                mb(median([r["peak_rss_kb"] for r in row["baseline"]])),
                "—" if case == "few" else "≤ 1.25 × the first")
        for case in ("many", "deep"):
            values, base = timed(tree[case], "ended_s", seconds)
            add(f"8: every process ended, {tree[case]['what']} (watched; ratio to the baseline)",
                values, base, "—")
    win32 = whole.get("win32")
    if win32 and "skipped" not in win32:
        removal = win32["removal"]
        what = f"{removal['size']} subfolders of {removal['files']} files"
        values, base = timed(removal, "gone_s", seconds)
        add(f"W4: Wine, {what}, all gone", values, base, "≤ 1.0 ×")
        add(f"W4: Wine, {what}, cmd.exe alive at the peak",
            [f"{max(r['peak_deletions'] for r in removal['program'][k]):,}" for k in ks],
            f"{max(r['peak_deletions'] for r in removal['baseline']):,}", "≤ K")
        add(f"W4: Wine, {what}, peak memory",
            [mb(median([r["peak_rss_kb"] for r in removal["program"][k]])) for k in ks],
            mb(median([r["peak_rss_kb"] for r in removal["baseline"]])), "≤ 1.0 ×")
    return table


def quoted_commit(measured):
    name, _, rest = measured.partition(" ")
    return f"`{name}`" + (f" {rest}" if rest else "")


def seconds(value):
    return f"{value:,.1f} s"


MICRO = [
    ("BM_SettingsParseBothKeys", "Settings text, 1 MB: both keys found (text copied in first)",
     "BM_SettingsGetlineBaseline"),
    ("BM_SettingsWriteOneKey", "Settings text, 1 MB: one key replaced", None),
    ("BM_DeletionCommand", "Windows deletion command built for a name with & % ( )", None),
    ("BM_ServiceCommandSplit", "Service command taken apart and split into arguments", None),
    ("BM_PurgeSelection100k/0", "Purge selection over 100,003 entries, POSIX rules", None),
    ("BM_PurgeSelection100k/1", "Purge selection over 100,003 entries, Windows rules (commands "
     "built)", None),
]


def micro_rows(micro):
    medians = micro_medians(micro)
    table = []
    for name, what, baseline in MICRO:
        time_value, unit = medians[name]
        base = "—"
        ratio = "—"
        if baseline:
            base_value, base_unit = medians[baseline]
            base = f"{base_value:,.1f} {base_unit} (std::getline over the text)"
            ratio = f"{time_value / base_value:.2f}"
        table.append(("µ", what, f"{time_value:,.1f} {unit}", base, ratio, "—", "—"))
    return table


def plot(per_folder, whole, png):
    data = png.with_suffix(".dat")
    lines = ["# subfolders  sweepmark_ms  baseline_ms"]
    for size, results in sorted(whole["launch"].items(), key=lambda item: int(item[0])):
        lines.append(f"{size} {median([r['wall_s'] for r in of_shipped(results)]) * 1e3:.3f} "
                     f"{median([r['wall_s'] for r in results['baseline']]) * 1e3:.3f}")
    data.write_text("\n".join(lines) + "\n")
    title = (f"Launch cost: wall time from start to exit, Restart N, K = {whole['shipped']} "
             f"(median of {whole['runs']} runs)")
    script = f"""
set terminal pngcairo size 900,560 font "sans,11"
set output "{png}"
set title "{title}"
set xlabel "subfolders in the public folder"
set ylabel "wall time (ms)"
set logscale xy
set grid
set key top left
set xrange [70:14000]
set xtics ("100" 100, "1,000" 1000, "10,000" 10000)
plot "{data}" using 1:2 with linespoints lw 2 pt 7 title "sweepmark", \\
     "{data}" using 1:3 with linespoints lw 2 pt 5 dt 2 title "C loop of the same deletions"
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    data.unlink()


def main():
    whole_path, micro_path, results_path, png_path = map(pathlib.Path, sys.argv[1:5])
    took_s = int(sys.argv[5]) if len(sys.argv) > 5 else None
    measured = sys.argv[6] if len(sys.argv) > 6 else "unknown"
    whole = json.loads(whole_path.read_text())
    micro = json.loads(micro_path.read_text())
    SHIPPED[0] = whole["shipped"]
    table, per_folder = rows(whole, micro)
    table += micro_rows(micro)
    if "launch" in whole:
        plot(per_folder, whole, png_path)

    m = whole["machine"]
    highest_load = max([m["load_after"][0]] + m.get("load_between", []))
    ks = whole["ks"]
    runs = whole["runs"]
    win32 = whole.get("win32", {})
    windows_runs = (len(next(iter(win32["removal"]["program"].values())))
                    if "removal" in win32 else 0)
    service_runs = (len(next(iter(whole["service"].values()))["program"])
                    if "service" in whole else 0)
    took = f" The measurements took {took_s // 60} minutes." if took_s else ""
    out = [
        "# Benchmark results",
        "",
        f"Written by `bench/run` on {time.strftime('%Y-%m-%d %H:%M %Z')}, of commit "
        f"{quoted_commit(measured)}. Medians of {runs} runs (the removal rows: "
        f"{max(3, runs // 2)}; the process and memory rows 8: {max(1, runs // 3)}, the peak of "
        f"processes the highest; the listing memory rows 4: 3; the polling baseline: "
        f"{max(3, runs // 2)}; the service rows 9: {service_runs} of each program; the Windows "
        f"removal: {windows_runs}; the Windows service rows W5: 3 of each program, the case of "
        f"300 subfolders {windows_runs}); Google Benchmark rows: median of 5 repetitions. "
        f"Where a row gives a range, it is that of every run.{took}",
        "",
        f"Machine: {m['cpu']}, {m['cpus']} cores, {m['memory_gb']} GB, {m['os']}, Linux "
        f"{m['kernel']}; {m['compiler']}, {m['build_type']} build; folders on {m['file_system']}. "
        f"Load average (1 minute) before and after: {m['load_before'][0]:.2f} and "
        f"{m['load_after'][0]:.2f}, at most {highest_load:.2f} as a figure started (the machine "
        "is shared; other work running at the same time shows in the spread).",
        "",
        f"The program runs at most {whole['shipped']} deletions at once (`k_deletions_at_once`); "
        "the first table is of that build, the second compares it with builds for other bounds.",
        "",
        "| # | figure | median | baseline | ratio | target | met? |",
        "|---|---|---|---|---|---|---|",
    ]
    out += ["| " + " | ".join(row) + " |" for row in table]
    missed = [row for row in table if row[6] == "**no**"]
    if "launch" in whole:
        out += ["", f"![Launch cost against the number of subfolders]({png_path.name})"]
    bounds = bound_rows(whole)
    if bounds:
        heads = [f"K = {k}" + (" (the program's)" if k == whole["shipped"] else "") for k in ks]
        out += [
            "",
            "## The bound on the deletions at once",
            "",
            "The same figures for builds of the program with other bounds (compile-time "
            "`SWEEPMARK_DELETIONS_AT_ONCE`), taken in the same runs, the builds and the baseline "
            "taking turns; in brackets the ratio to the baseline.",
            "",
            "| figure | " + " | ".join(heads) + " | baseline | target |",
            "|---|" + "---|" * len(ks) + "---|---|",
        ]
        out += ["| " + " | ".join(row) + " |" for row in bounds]
    out += [
        "",
        "## How the figures are taken",
        "",
        "- Rows 1 and 2 come from the same runs: `Sweepmark.ini` with `Restart=Y` and an empty "
        "public folder, a fake `sc` (`fake_sc.c`, a static C program) first on `PATH` that "
        "appends its `CLOCK_MONOTONIC` start time and keeps the service's state as "
        "`tests/kit/sc` does (a stop takes no time), so that the program follows the service "
        "to stopped and to running again and asks it with `sc query` meanwhile. Row 1 is the program's own CPU time from "
        "`/proc/<pid>/schedstat`, read while it is a zombie, so the `sc` processes it started "
        "and reaped are not counted; its baseline polls the clock through the six seconds, as "
        "a literal reading of the wait would. Row 2 is the gap between the two `sc` timestamps "
        "minus 6 s. Each timestamp is taken by a fresh process once it runs, so the gap also "
        "holds the difference between the two start-ups (a few tenths of a millisecond, either "
        "way); the polling baseline, which launches the start command the instant the six "
        "seconds are up, shows that resolution, and a run counts as early only beyond it. That "
        "the start command is never launched before 600 hundredths have passed on the monotonic "
        "clock is tested exactly, on an injected clock, by `tests/cleaning_run_test.cpp`.",
        "- Row 3: wall time from starting the program to its exit, `Restart=N`; before each run "
        "the public folder is filled again, and after each run every deletion is waited for "
        "(the benchmark is their reaper) and the folder checked to hold only `ASSETS`. The "
        "baseline (`baseline_spawn.c`) lists the folder and starts `/bin/rm -rf "
        "--one-file-system -- NAME` inside it with `posix_spawn` in a plain loop, the bare "
        "spawning of one deletion per subfolder, never waiting for one. The program forks its "
        "own remover per subfolder instead, and waits for one to end whenever its bound is "
        "reached, so its exit comes after all but the last deletions have ended. The builds "
        "and the baseline take turns, run by run.",
        "- Row 6: as row 3, with 10 files in every subfolder, timed from the start until every "
        "process has ended (the benchmark is their reaper) and the folder holds only `ASSETS`; "
        "the baseline is the `rm -rf` loop of row 3.",
        "- Row 7: as row 3, with `LogFile` set and the log removed before each run, against "
        "the same run without the key, alternating; each log is checked to hold a line per "
        "subfolder. The wall time includes writing the log, and the program's own CPU is given "
        "beside it.",
        "- Row 8: the program and the `rm -rf` loop run under `tree_watch.c`, which makes "
        "itself the reaper of everything the run starts, so a deletion that outlives the "
        "program is still counted, and every millisecond walks its descendants through "
        "`/proc/PID/task/TID/children`: the deletion processes are every descendant but the "
        "program (zombies aside), the memory the resident sizes of all of them, the program "
        "included, added up (pages shared between processes count once per process). The deep "
        "folders are made level by level with `mkdirat` and `openat` (`make_deep.c`); their "
        "paths are about 12,000 bytes long, beyond `PATH_MAX`. The watcher's own reading of "
        "`/proc` slows the runs with many processes, so the timings of row 8 are not those of "
        "rows 3 and 6.",
        "- Rows 9: `Restart=Y` and `LogFile` set, with 100, 1,000, 10,000 and 20,000 "
        "subfolders of 10 files and 2,000 of 150, the program and the program of the earlier "
        "commit (`BEFORE`, built from that commit's sources, which started the service only once "
        "its last deletion had been launched) taking turns, each run under the watcher of row 8 "
        "every 2 ms. The service was down from the fake `sc`'s `stop` to its `start` "
        "(`CLOCK_MONOTONIC` as each started). All gone is the time until the watch ended: every "
        "process of the run had ended, the folder was checked to hold only `ASSETS`. The "
        "deletions alive are counted as in row 8, the `sc` processes left out: those named `sc`, "
        "and one the program is still starting, which bears the program's name until its exec: "
        "a fork of the program counts as a deletion once it has lowered its priority below the "
        "program's, as a remover does first thing and a command never does. The subfolders "
        "moved aside (from two seconds before the start, and when it is due) are counted in "
        "the run log as the lines `launched deletion:` after `launched: sc start` (the moved "
        "ones are deleted after the start, nothing else is started for the first time then); "
        "the moves come in bursts of consecutive `moved aside` lines, and the time per move is "
        "the time from the first line of each burst to its last, added up, divided by the moves "
        "after the first of each burst (the log gives milliseconds). A run of 20,000 subfolders writes more than 2 MB of log and keeps only "
        "its last lines (see \"The run log\" in the README), so there the time per move comes "
        "from the moves whose lines were kept.",
        "- Row 4: peak resident size (`ru_maxrss`) of `sweepmark_no_launch`, the program on the "
        "real backend with both launch operations replaced by no-ops (a benchmark-only build; "
        "the shipped program has no such switch), started by a small static runner so that the "
        "runner's own memory does not count. Its baseline lists the folder and keeps every "
        "name. The growth row divides the difference of the peaks by the difference in "
        "subfolders.",
        "- Row 5 and the µ rows are Google Benchmark (`bench/micro_bench.cpp`). Row 5 uses the "
        "real POSIX backend on a file in the scratch folder: a fresh backend per iteration (as "
        "each run of the program starts cold), both keys read, one written; the write replaces "
        "the file through a temporary file and `fsync`. The baseline reads the file once with "
        "`std::getline`. The Debian package of Google Benchmark reports itself as a debug "
        "build; that concerns its own timing loop, not the code measured.",
        "- Rows W: the Windows program as shipped (the win32 thread model, Release), the 32-bit "
        "build where this machine runs 32-bit programs, else the 64-bit one, in a throwaway "
        "Wine prefix with a wine server of its own, started for good and stopped afterwards. "
        "Row W4 runs each build and the baseline (`baseline_cmd_all.c`, a windowless MinGW "
        "program that starts `cmd.exe /c rmdir /s /q \"FOLDER\\NAME\"` for every subfolder "
        "at once, each with a console of its own, as the program's deletions have) under the "
        "same watcher, every 10 ms, counting the processes named `cmd.exe` that run it (not the "
        "forks Wine makes to start a console host, which carry the name until they run their "
        "own program), and adding up the resident sizes of every Wine process of the run (the "
        "program, the command interpreters, their `conhost.exe`, the desktop process Wine "
        "starts) and of the prefix's wine server. The time until all are gone is read by "
        "listing the folder every 50 ms until it holds only `ASSETS`. Rows W1, W3 and W5 run "
        "against the stand-in service of the Windows tests (`tests/win32/test_service.cpp`), "
        "registered in the prefix with `sc.exe create` and started before the first run; it "
        "logs the system time at which it is asked to stop and at which it runs again. Rows W5 "
        "run each program with `Restart=Y` and `LogFile` set under the watcher of W4, and wait "
        "after each run until the service has started again. The service was down from its "
        "stop to its start as it logged them; what a start costs is the time from the run log's "
        "`launched: sc start` to the service's start, in the runs with an empty public folder, "
        "both programs' runs together; as that cost itself varies from run to run, the target "
        "is judged on the medians.",
        "",
        "## Targets missed in this run",
        "",
    ]
    if missed:
        out += [f"- Row {row[0]}, {row[1]}: {row[2]} against {row[3]} (target {row[5]})."
                for row in missed]
        out += ["", "On a shared machine a single slow run moves a median of few runs; run "
                "`RUNS=9 bench/run` on an idle machine before reading a miss as a fault."]
    else:
        out += ["None."]
    out.append("")
    results_path.write_text("\n".join(out))


if __name__ == "__main__":
    main()
