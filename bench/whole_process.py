#!/usr/bin/env python3
"""Whole-process measurements of the program against their baselines, written as JSON.

Called by bench/run. Every run starts a process and waits for it, and for every process it left
behind (this script makes itself their reaper), before the next run starts. Figures:

1. CPU of the wait: the program's own CPU time (user + system, from /proc/<pid>/schedstat read
   while it is a zombie, so the processes it started are not counted) on a run with Restart "Y" and
   an empty public folder, against a C loop that polls the clock through the same six seconds.
2. Start accuracy: from the fake sc's timestamps, how long after six seconds the start command
   followed the stop command; the polling loop shows what the timestamps themselves can resolve.
3. Launch cost and scale: wall time from start to exit with Restart "N" and N subfolders, against
   a C loop that starts the same deletions.
4. Memory: peak resident size (ru_maxrss, through a small static runner) of the program with
   launching replaced by a no-op, at N subfolders, against a C program that lists the folder and
   keeps every name.
5. (From Google Benchmark, see micro_bench.cpp.)
6. Removal: time from start until 10,000 subfolders of 10 files each are gone and every process
   has ended, the program's own remover against the C loop that starts `rm -rf` per subfolder.
7. The run log: wall time from start to exit and the program's own CPU with Restart "N" and N
   subfolders, with LogFile set (a fresh log each run) against the same run without it.
8. Processes and memory: the program run under a watcher (tree_watch.c) that samples every
   process of the run: how many deletions are alive at the peak, and the peak of the resident sizes
   of all of them taken together, with 100 and 10,000 subfolders of 10 files and with 100
   subfolders each a chain 2,000 levels deep; against the same `rm -rf` loop.
9. The service's down time: runs with Restart "Y" and a log, each under the watcher, of the
   program and of the program of an earlier commit (--before: one that started the service only
   once its last deletion had been launched), taking turns: the time from the stop command to the
   start command as the fake sc saw them, the time until every subfolder is gone and every process
   has ended, the deletions alive at the peak, and, from the run log, how many subfolders were
   moved aside and how long each move took.
Figures 3, 6 and 8 are taken for every build of the program given (one per bound on the deletions
at once, --program K=PATH), the baseline once. The Windows figures are taken when --windows names
the Windows builds (see windows_rows).

Every `sc` the Linux runs start is fake_sc.c, which keeps the service's state as tests/kit/sc
does, so the program can follow the service to stopped and to running again.
"""
import argparse
import ctypes
import datetime
import json
import os
import pathlib
import platform
import shutil
import statistics
import subprocess
import time

PR_SET_CHILD_SUBREAPER = 36
LOADS = []  # the 1-minute load average as each figure starts
SIX_SECONDS_NS = 6_000_000_000


def become_reaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def reap_all():
    while True:
        try:
            os.waitpid(-1, 0)
        except ChildProcessError:
            return
        except InterruptedError:
            continue


def reap_ended():
    """Reaps the children that have ended, without waiting for the others (the servers a Wine
    prefix keeps running end only when it is stopped)."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        except InterruptedError:
            continue
        if pid == 0:
            return


def run(argv, cwd, env, reap=True):
    """Runs one process; returns its wall time, own CPU, CPU with reaped children, peak RSS."""
    start = time.monotonic()
    child = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL)
    os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)
    wall = time.monotonic() - start
    with open(f"/proc/{child.pid}/schedstat") as stats:
        own_cpu = int(stats.read().split()[0]) / 1e9
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if reap:
        reap_all()
    return {
        "wall_s": wall,
        "cpu_s": own_cpu,
        "cpu_with_children_s": usage.ru_utime + usage.ru_stime,
        "maxrss_kb": usage.ru_maxrss,
        "exit": child.returncode,
    }


def write_settings(folder, public_path, restart, log_file=None):
    text = f"[Q9Actions]\r\nPublicPath={public_path}\r\nRestart={restart}\r\n"
    if log_file:
        text += f"LogFile={log_file}\r\n"
    (folder / "Sweepmark.ini").write_bytes(text.encode())


def subfolder_name(i):
    return f"session-{i:06d}"


def fill(folder, count, start=0):
    folder.mkdir(exist_ok=True)
    (folder / "ASSETS").mkdir(exist_ok=True)
    for i in range(start, count):
        os.mkdir(folder / subfolder_name(i))


def reset_service(log):
    """A running service and no calls yet: the fake sc's log and the state it keeps beside it
    (see fake_sc.c) are removed."""
    log.unlink(missing_ok=True)
    log.with_name(log.name + ".state").unlink(missing_ok=True)


def sc_gap_ns(log):
    """From the fake sc's log: the time from the first stop command to the first start command
    after it, in nanoseconds."""
    calls = [line.split(" ")[:2] for line in log.read_text().splitlines()]
    stop = next(int(stamp) for stamp, verb in calls if verb == "stop")
    return next(int(stamp) for stamp, verb in calls if verb == "start" and int(stamp) > stop) - stop


def check_cleaned(pub, result, what, also_wrong=""):
    """Fails the benchmark unless the run exited 0 and left only ASSETS in the public folder, and
    the caller found nothing else wrong (also_wrong says what it found)."""
    left = sorted(os.listdir(pub))
    if left != ["ASSETS"] or result["exit"] != 0 or also_wrong:
        raise RuntimeError(f"{what}: exit {result['exit']}, {len(left)} entries left{also_wrong}")


def median(values):
    return statistics.median(values)


def wait_rows(build, program, scratch, env, runs, baseline_runs):
    work = scratch / "wait"
    pub = work / "pub"
    pub.mkdir(parents=True)
    write_settings(work, pub, "Y")
    log = scratch / "sc.log"
    env = dict(env, SWEEPMARK_SC_LOG=str(log))

    def measure(argv, count):
        results = []
        for _ in range(count):
            reset_service(log)
            result = run(argv, work, env)
            result["late_ms"] = (sc_gap_ns(log) - SIX_SECONDS_NS) / 1e6
            results.append(result)
            print(f"  wait {pathlib.Path(argv[0]).name}: cpu {result['cpu_s'] * 1e3:.2f} ms, "
                  f"late {result['late_ms']:+.3f} ms", flush=True)
        return results

    program = measure([str(program)], runs)
    baseline = measure([str(build / "bench" / "baseline_wait")], baseline_runs)
    return {"program": program, "baseline": baseline}


def rotated(kinds, i):
    """The kinds in turn, starting with a different one each run, so that none always meets a
    warmer or a colder machine."""
    start = i % len(kinds)
    return kinds[start:] + kinds[:start]


def kinds_of(programs, baseline_argv):
    """(label, argv) for every build of the program, then the baseline."""
    return [(k, [str(path)]) for k, path in programs.items()] + [("baseline", baseline_argv)]


def store(rows, kind, result):
    if kind == "baseline":
        rows["baseline"].append(result)
    else:
        rows["program"].setdefault(kind, []).append(result)


def launch_rows(build, programs, scratch, env, sizes, runs):
    work = scratch / "launch"
    pub = work / "pub"
    work.mkdir()
    write_settings(work, pub, "N")
    rows = {}
    kinds = kinds_of(programs, [str(build / "bench" / "baseline_spawn"), str(pub)])
    for size in sizes:
        row = {"program": {}, "baseline": []}
        for i in range(runs):
            for kind, argv in rotated(kinds, i):
                fill(pub, size)
                result = run(argv, work, env)
                check_cleaned(pub, result, f"{kind} at {size}")
                store(row, kind, result)
                print(f"  launch {label(kind)} {size}: {result['wall_s'] * 1e3:.1f} ms", flush=True)
        rows[str(size)] = row
    return rows


def log_rows(build, scratch, env, sizes, runs):
    """The same runs as figure 3, with and without a log, alternating which goes first."""
    rows = {}
    for size in sizes:
        results = {"with_log": [], "without_log": []}
        for kind in results:
            work = scratch / f"log-{kind}"
            work.mkdir(exist_ok=True)
            write_settings(work, work / "pub", "N", "sweepmark.log" if kind == "with_log" else None)
        for i in range(runs):
            order = list(results)
            for kind in order if i % 2 == 0 else reversed(order):
                work = scratch / f"log-{kind}"
                pub = work / "pub"
                fill(pub, size)
                (work / "sweepmark.log").unlink(missing_ok=True)
                result = run([str(build / "sweepmark")], work, env)
                lines = 0
                if kind == "with_log":
                    lines = (work / "sweepmark.log").read_bytes().count(b"\n")
                wrong_log = kind == "with_log" and lines != size + 3
                check_cleaned(pub, result, f"log {kind} at {size}",
                              f", {lines} log lines" if wrong_log else "")
                results[kind].append(result)
                print(f"  log {kind} {size}: {result['wall_s'] * 1e3:.1f} ms, "
                      f"cpu {result['cpu_s'] * 1e3:.1f} ms", flush=True)
        rows[str(size)] = results
    return rows


def label(kind):
    return kind if kind == "baseline" else f"K={kind}"


def fill_with_files(folder, count, files):
    fill(folder, count)
    for i in range(count):
        sub = folder / subfolder_name(i)
        for j in range(files):
            with open(sub / f"file-{j}", "wb") as out:
                out.write(b"x")


def removal_rows(build, programs, scratch, env, size, files, runs):
    work = scratch / "removal"
    pub = work / "pub"
    work.mkdir()
    write_settings(work, pub, "N")
    row = {"size": size, "files": files, "program": {}, "baseline": []}
    kinds = kinds_of(programs, [str(build / "bench" / "baseline_spawn"), str(pub)])
    for i in range(runs):
        for kind, argv in rotated(kinds, i):
            fill_with_files(pub, size, files)
            os.sync()  # Neither run pays for writing back what the fill left dirty.
            start = time.monotonic()
            result = run(argv, work, env)  # Returns once every process it started has ended.
            result["gone_s"] = time.monotonic() - start
            check_cleaned(pub, result, f"removal {kind}")
            store(row, kind, result)
            print(f"  removal {label(kind)} {size}x{files}: gone after "
                  f"{result['gone_s'] * 1e3:.1f} ms (program exit after "
                  f"{result['wall_s'] * 1e3:.1f} ms)", flush=True)
    return row


def watched(build, argv, cwd, env, names=(), extras=(), interval_us=1000, others=()):
    """Runs argv under the process-tree watcher (tree_watch.c) and returns what it saw. Without
    names, every process of the run but the program and those named in others is a deletion."""
    out = cwd / "watch.json"
    options = [f"-i{interval_us}", "-o", str(out)]
    options += [f"-c{name}" for name in names] + [f"-e{pid}" for pid in extras]
    options += [f"-x{name}" for name in others]
    done = subprocess.run([str(build / "bench" / "tree_watch")] + options + ["--"] + argv,
                          cwd=cwd, env=env, stdin=subprocess.DEVNULL)
    reap_all()
    if done.returncode != 0:
        raise RuntimeError(f"tree_watch failed ({done.returncode}) on {argv[0]}")
    result = json.loads(out.read_text())
    out.unlink()
    return result


def tree_rows(build, programs, scratch, env, runs, scale):
    """Figure 8 for three public folders: few subfolders of 10 files (100), many (10,000), and
    few each a chain of many levels (100 of 2,000 levels)."""
    work = scratch / "tree"
    pub = work / "pub"
    work.mkdir()
    write_settings(work, pub, "N")
    few, many, depth = 100 // scale, 10000 // scale, 2000 // scale
    cases = [("few", f"{few:,} subfolders of 10 files"),
             ("many", f"{many:,} subfolders of 10 files"),
             ("deep", f"{few:,} subfolders, each a chain {depth:,} levels deep")]
    rows = {}
    kinds = kinds_of(programs, [str(build / "bench" / "baseline_spawn"), str(pub)])
    for case, what in cases:
        row = {"what": what, "program": {}, "baseline": []}
        for i in range(runs):
            for kind, argv in rotated(kinds, i):
                if case == "few":
                    fill_with_files(pub, few, 10)
                elif case == "many":
                    fill_with_files(pub, many, 10)
                else:
                    fill(pub, 0)
                    subprocess.run([str(build / "bench" / "make_deep"), str(pub), str(few),
                                    str(depth)], check=True)
                os.sync()
                result = watched(build, argv, work, env)
                check_cleaned(pub, result, f"{case} {kind}")
                store(row, kind, result)
                print(f"  {case} {label(kind)}: {result['peak_deletions']} deletions alive at "
                      f"most, {result['peak_rss_kb'] / 1024:.1f} MB at most, all ended after "
                      f"{result['ended_s']:.1f} s", flush=True)
        rows[case] = row
    return rows


LOG_STAMP = "%Y-%m-%d %H:%M:%S.%f"


def log_lines(work, name):
    """The lines of the run log `name` in `work`, the file it was set aside into first (see
    "The run log": past 1 MB the log becomes <name>.1)."""
    lines = []
    for path in (work / f"{name}.1", work / name):
        if path.exists():
            lines += path.read_bytes().decode("latin-1").splitlines()
    return lines


def log_time(line):
    """The time stamp a log line starts with, in seconds since 1970 (the log writes local time,
    to the millisecond)."""
    return datetime.datetime.strptime(line[:23], LOG_STAMP).timestamp()


def moves_in_log(lines):
    """How many subfolders the run log says were moved aside, and the seconds per move. The moved
    subfolders are deleted after the start command and nothing else is started for the first time
    then, so they are counted as the lines `launched deletion:` after the line `launched: sc start`
    (a run of 20,000 subfolders writes more than 2 MB and keeps only its last lines, see "The run
    log"; the moves may be among those lost, the deletions after the start are not). The seconds
    per move: the moves come in bursts of consecutive "moved aside" lines (those made ahead of
    the start between the pool's launches, and those made when it is due); the time from the
    first line of each burst to its last, added up, divided by the moves after the first of each
    burst (the log gives milliseconds, which average out over many bursts); None where no burst
    has two lines."""
    moved = [line for line in lines if " moved aside: " in line]
    bursts = []
    for line in lines:
        if " moved aside: " not in line:
            bursts.append([])
        elif bursts:
            bursts[-1].append(line)
        else:
            bursts.append([line])
    started = next((i for i, line in enumerate(lines)
                    if line[24:].startswith("launched: sc start ")), None)
    count = len(moved)
    if started is not None:
        count = sum(1 for line in lines[started:] if line[24:].startswith("launched deletion: "))
    per_move = None
    gaps = sum(len(burst) - 1 for burst in bursts if len(burst) >= 2)
    if gaps:
        per_move = sum(log_time(burst[-1]) - log_time(burst[0])
                       for burst in bursts if len(burst) >= 2) / gaps
    return {"moved": count, "moved_lines_kept": len(moved), "per_move_s": per_move}


SERVICE_CASES = [(100, 10), (1000, 10), (10000, 10), (20000, 10), (2000, 150)]


def service_rows(build, programs, scratch, env, runs, scale):
    """Figure 9: each run of the program (and of the earlier program) with Restart "Y" and a log,
    under the watcher, the fake sc's calls not counted as deletions. The watcher samples every 2 ms
    (tree_watch's own default), less often than figure 8's, so that it takes less of the cores
    the timings share."""
    work = scratch / "service"
    pub = work / "pub"
    work.mkdir()
    log = scratch / "sc-service.log"
    env = dict(env, SWEEPMARK_SC_LOG=str(log))
    write_settings(work, pub, "Y", "sweepmark.log")
    rows = {}
    kinds = list(programs.items())
    for size, files in SERVICE_CASES:
        size, files = max(1, size // scale), max(1, files // scale)
        row = {"size": size, "files": files}
        for i in range(runs):
            for kind, program in rotated(kinds, i):
                fill_with_files(pub, size, files)
                os.sync()
                reset_service(log)
                for name in ("sweepmark.log", "sweepmark.log.1"):
                    (work / name).unlink(missing_ok=True)
                result = watched(build, [str(program)], work, env, interval_us=2000,
                                 others=("sc",))
                result["down_s"] = sc_gap_ns(log) / 1e9
                result.update(moves_in_log(log_lines(work, "sweepmark.log")))
                check_cleaned(pub, result, f"service {kind} at {size}x{files}")
                row.setdefault(kind, []).append(result)
                print(f"  service {kind} {size}x{files}: down {result['down_s']:.3f} s, all gone "
                      f"after {result['ended_s']:.1f} s, {result['peak_deletions']} deletions "
                      f"alive at most, {result['moved']} moved aside", flush=True)
        rows[f"{size}x{files}"] = row
    return rows


def peak_rss_kb(build, argv, cwd, env):
    """Peak resident size of one run, forked from the small static runner (see peak_rss.c)."""
    done = subprocess.run([str(build / "bench" / "peak_rss")] + argv, cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    reap_all()
    return {"maxrss_kb": int(done.stderr.splitlines()[-1]), "exit": done.returncode}


def memory_rows(build, scratch, env, sizes, runs):
    work = scratch / "memory"
    pub = work / "pub"
    work.mkdir()
    write_settings(work, pub, "N")
    rows = {}
    made = 0
    for size in sizes:
        fill(pub, size, made)  # The folder only grows: nothing is deleted here.
        made = size
        program = [peak_rss_kb(build, [str(build / "bench" / "sweepmark_no_launch")], work, env)
                   for _ in range(runs)]
        baseline = [peak_rss_kb(build, [str(build / "bench" / "baseline_list"), str(pub)], work,
                                env) for _ in range(runs)]
        for result in program:
            if result["exit"] != 0:
                raise RuntimeError(f"sweepmark_no_launch at {size}: exit {result['exit']}")
        print(f"  memory {size}: {median([r['maxrss_kb'] for r in program])} KB, "
              f"baseline {median([r['maxrss_kb'] for r in baseline])} KB", flush=True)
        rows[str(size)] = {"program": program, "baseline": baseline}
    shutil.rmtree(pub)
    return rows


def wine_server_pid(prefix):
    """The wine server of the prefix: the process named wineserver* started with WINEPREFIX set to
    it (tests/win32/wine/wine-prefix starts one for good)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            name = pathlib.Path(f"/proc/{entry}/comm").read_text().strip()
            if not name.startswith("wineserver"):
                continue
            environment = pathlib.Path(f"/proc/{entry}/environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if f"WINEPREFIX={prefix}".encode() in environment:
            return int(entry)
    return None


def wait_until_only_assets(pub, limit_s):
    deadline = time.monotonic() + limit_s
    while sorted(os.listdir(pub)) != ["ASSETS"] and time.monotonic() < deadline:
        time.sleep(0.1)


def windows_rows(root, build, windows, scratch, env, runs, removal_runs, scale):
    """The Windows build under Wine, in a throwaway Wine prefix of its own with a wine server
    started for good (tests/win32/wine/wine-prefix), the 32-bit build where this machine runs
    32-bit programs, else the 64-bit one (bench/run decides, as scripts/test-win32 does).

    W1: the CPU of the wait, as the difference between runs with Restart "Y" on an empty folder
    and Restart "N" with two subfolders to delete, each launching two processes (own CPU of the
    process Wine runs the program in, the wine server not counted; Wine's start-up costs both the
    same). W3: the wall time of a run with Restart "N" and 100 subfolders, whose deletions are
    cmd.exe processes under Wine. Both with the program as shipped.

    W4: 300 subfolders of 400 files, every build of the program and the baseline that starts a
    cmd.exe per subfolder all at once (baseline_cmd_all.c), each under the process-tree watcher:
    the time until the folder holds only ASSETS, the cmd.exe processes alive at the peak, and the
    peak of the resident sizes of every Wine process of the run (the program, the command
    interpreters, their console hosts, the desktop process when the run starts one) and of the
    prefix's wine server, taken together.

    W5: the service's down time, against the Windows program of the earlier commit: the stand-in
    service of the Windows tests (tests/win32/test_service.cpp), registered in the prefix through
    sc.exe as an administrator would, logs when it is asked to stop and when it runs again; runs
    with Restart "Y" and a log, with an empty public folder (what a service start itself costs:
    from the start command in the run log to the service's own start), 10, 100 and 500 subfolders
    of 3 files (three runs each) and 300 subfolders of 400 files (removal_runs), under the watcher
    as W4. W1 and W3 also run against that service."""
    arch = windows["arch"]
    wine = shutil.which("wine") if arch == "win32" else "/usr/lib/wine/wine64"
    if wine is None or not os.access(wine, os.X_OK):
        return {"skipped": "no wine"}
    state = scratch / "wine-prefix.state"
    prefix_script = root / "tests" / "win32" / "wine" / "wine-prefix"
    wine_env = dict(env, SWEEPMARK_WINE_ARCH=arch)
    subprocess.run([prefix_script, "start", state], check=True, stdout=subprocess.DEVNULL,
                   env=wine_env)
    try:
        prefix = state.read_text().strip()
        env = dict(env, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", WINEPREFIX=prefix,
                   WINEARCH=arch)
        if arch == "win64":
            env["WINELOADER"] = wine
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        server = wine_server_pid(prefix)
        shipped = windows["programs"][windows["shipped"]]
        work = scratch / "win32"
        pub = work / "pub"
        pub.mkdir(parents=True)
        windows_pub = "Z:" + str(pub).replace("/", "\\")
        subprocess.run([wine, "cmd.exe", "/c", "exit"], cwd=work, env=env, check=False)  # warm up
        service_log = register_service(wine, prefix, windows["service"], env)
        # The service commands go to Wine's own sc.exe and service manager, and to the stand-in
        # service. The run without the wait deletes two subfolders, so that it launches as many
        # processes as the run with the wait (stop and start): under Wine each launch costs the
        # launching process several milliseconds. The two alternate, so that drift in Wine's own
        # start-up costs both the same.
        wait, no_wait = [], []
        for _ in range(runs):
            fill(pub, 0)
            write_settings(work, windows_pub, "Y")
            wait.append(run([wine, str(shipped)], work, env, reap=False))
            fill(pub, 2)
            write_settings(work, windows_pub, "N")
            no_wait.append(run([wine, str(shipped)], work, env, reap=False))
            wait_until_only_assets(pub, 60)
        launch = []
        for _ in range(runs):
            fill(pub, 100)
            launch.append(run([wine, str(shipped)], work, env, reap=False))
            wait_until_only_assets(pub, 300)
        reap_ended()

        write_settings(work, windows_pub, "N")
        size, files = 300 // scale, 400 // scale
        removal = {"size": size, "files": files, "program": {}, "baseline": []}
        kinds = kinds_of({k: path for k, path in windows["programs"].items()},
                         [str(windows["baseline"]), windows_pub])
        for i in range(removal_runs):
            for kind, argv in rotated(kinds, i):
                fill_with_files(pub, size, files)
                os.sync()
                result = watched_until_gone(build, [wine] + argv, work, env, pub, server)
                store(removal, kind, result)
                print(f"  Wine {label(kind)} {size}x{files}: gone after {result['gone_s']:.1f} s, "
                      f"{result['peak_deletions']} cmd.exe alive at most, "
                      f"{result['peak_rss_kb'] / 1024:.0f} MB at most", flush=True)
        try:
            service = windows_service_rows(build, windows, wine, work, pub, windows_pub, env,
                                           server, service_log, runs, removal_runs, scale)
        except (OSError, subprocess.SubprocessError, RuntimeError, ValueError, KeyError,
                StopIteration) as error:
            # Rows W5 must never cost the other Windows rows.
            service = {"skipped": f"failed: {error!r}"}
        return {"arch": arch, "wait": wait, "no_wait": no_wait, "launch_100": launch,
                "removal": removal, "service": service}
    finally:
        subprocess.run([prefix_script, "stop", state], check=False, stdout=subprocess.DEVNULL,
                       env=wine_env)
        reap_ended()


SERVICE_NAME = "Clarion Application Broker"
# The stand-in service logs the system time in milliseconds since 1601; this many of them lie
# before 1970.
MS_1601_TO_1970 = 11_644_473_600_000


def register_service(wine, prefix, program, env):
    """Copies the stand-in service into the prefix, registers it with sc.exe create and starts it;
    returns the path of its log (it logs beside its executable)."""
    folder = pathlib.Path(prefix) / "drive_c" / "sweepmark-service"
    folder.mkdir()
    shutil.copy(program, folder / "broker.exe")
    subprocess.run([wine, "sc.exe", "create", SERVICE_NAME, "binPath=",
                    "C:\\sweepmark-service\\broker.exe"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([wine, "sc.exe", "start", SERVICE_NAME], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    log = folder / "broker.log"
    if not wait_for_service_start(log, 0, 60):
        raise RuntimeError("the stand-in service did not start")
    return log


def service_events(log):
    """What the stand-in service logged: (what, seconds since 1970), complete lines only."""
    events = []
    if not log.exists():
        return events
    for line in log.read_bytes().decode("ascii").split("\r\n")[:-1]:
        what, milliseconds = line.split(" ")
        events.append((what, (int(milliseconds) - MS_1601_TO_1970) / 1000))
    return events


def wait_for_service_start(log, since, limit_s):
    """Waits until the service has logged a start among the events after the first `since`."""
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        if any(what == "start" for what, _ in service_events(log)[since:]):
            return True
        time.sleep(0.05)
    return False


def launched_at(lines, command):
    """When the run log says the service command `command` was launched (seconds since 1970)."""
    for line in lines:
        if line[24:].startswith(f"launched: sc {command} "):
            return log_time(line)
    return None


WINDOWS_SERVICE_CASES = [(0, 0), (10, 3), (100, 3), (500, 3), (300, 400)]


def windows_service_rows(build, windows, wine, work, pub, windows_pub, env, server, service_log,
                         runs, removal_runs, scale):
    """W5 (see windows_rows): each case in turns of the program and the earlier program."""
    write_settings(work, windows_pub, "Y", "sweepmark.log")
    kinds = [("program", windows["programs"][windows["shipped"]]),
             ("before", windows["before"])]
    rows = {}
    for size, files in WINDOWS_SERVICE_CASES:
        last = (size, files) == WINDOWS_SERVICE_CASES[-1]
        size, files = size // scale, (max(1, files // scale) if files else 0)
        row = {"size": size, "files": files}
        for i in range(removal_runs if last else runs):
            for kind, program in rotated(kinds, i):
                fill_with_files(pub, size, files)
                os.sync()
                for name in ("sweepmark.log", "sweepmark.log.1"):
                    (work / name).unlink(missing_ok=True)
                before = len(service_events(service_log))
                result = watched_until_gone(build, [wine, str(program)], work, env, pub, server)
                # The earlier program launches the start and ends; the next run needs the service
                # running.
                if not wait_for_service_start(service_log, before, 120):
                    raise RuntimeError(f"W5 {kind} {size}x{files}: the service did not start")
                events = service_events(service_log)[before:]
                stop = next(at for what, at in events if what == "stop")
                start = next(at for what, at in events if what == "start" and at >= stop)
                lines = log_lines(work, "sweepmark.log")
                result["down_s"] = start - stop
                stop_launched = launched_at(lines, "stop")
                start_launched = launched_at(lines, "start")
                result["stop_lag_s"] = None if stop_launched is None else stop - stop_launched
                result["start_cost_s"] = None if start_launched is None else start - start_launched
                result["until_start_command_s"] = (None if start_launched is None else
                                                   start_launched - stop)
                result.update(moves_in_log(lines))
                row.setdefault(kind, []).append(result)
                print(f"  Wine service {kind} {size}x{files}: down {result['down_s']:.3f} s, "
                      f"start {result['start_cost_s']:.3f} s after its command, all gone after "
                      f"{result['gone_s']:.1f} s, {result['peak_deletions']} cmd.exe alive at "
                      f"most, {result['moved']} moved aside", flush=True)
        rows[f"{size}x{files}"] = row
    return rows


def watched_until_gone(build, argv, cwd, env, pub, server, limit_s=1800):
    """Runs argv under the process-tree watcher, counting cmd.exe processes, with the wine server
    added to the memory; the time until the folder holds only ASSETS is read by polling it. The
    watch ends 3 s after the program has ended and the last cmd.exe has gone: a Wine server the
    run starts (its desktop process, a service it needed) stays until the prefix is stopped."""
    out = cwd / "watch.json"
    options = ["-i10000", "-q3000", "-o", str(out), "-ccmd.exe"]
    options += [f"-e{server}"] if server else []
    start = time.monotonic()
    watcher = subprocess.Popen([str(build / "bench" / "tree_watch")] + options + ["--"] + argv,
                               cwd=cwd, env=env, stdin=subprocess.DEVNULL)
    gone_s = None
    while gone_s is None and time.monotonic() - start < limit_s:
        if sorted(os.listdir(pub)) == ["ASSETS"]:
            gone_s = time.monotonic() - start
        else:
            time.sleep(0.05)
    try:
        watcher.wait(timeout=max(60.0, limit_s - (time.monotonic() - start)))
    except subprocess.TimeoutExpired:
        watcher.kill()
        watcher.wait()
    reap_ended()
    if gone_s is None or watcher.returncode != 0:
        raise RuntimeError(f"{pathlib.Path(argv[1]).name}: the folder was not emptied "
                           f"(watcher exit {watcher.returncode})")
    result = json.loads(out.read_text())
    out.unlink()
    result["gone_s"] = gone_s
    if result["exit"] != 0:
        raise RuntimeError(f"{pathlib.Path(argv[1]).name}: exit {result['exit']}")
    return result


def machine(scratch, build):
    info = {"python": platform.python_version(), "kernel": platform.release(),
            "cpus": os.cpu_count()}
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                info["cpu"] = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as meminfo:
        info["memory_gb"] = round(int(meminfo.readline().split()[1]) / 1024 / 1024, 1)
    try:
        info["os"] = "Debian " + pathlib.Path("/etc/debian_version").read_text().strip()
    except OSError:
        info["os"] = platform.platform()
    info["file_system"] = subprocess.run(["findmnt", "-no", "FSTYPE", "-T", str(scratch)],
                                         capture_output=True, text=True).stdout.strip()
    cache = (build / "CMakeCache.txt").read_text().splitlines()
    compiler = next(line.split("=", 1)[1] for line in cache
                    if line.startswith("CMAKE_CXX_COMPILER:"))
    info["compiler"] = subprocess.run([compiler, "--version"], capture_output=True,
                                      text=True).stdout.splitlines()[0]
    build_type = next(line.split("=", 1)[1] for line in cache
                      if line.startswith("CMAKE_BUILD_TYPE:"))
    info["build_type"] = build_type
    info["load_before"] = os.getloadavg()
    return info


def programs_of(pairs):
    """{"K": path} from K=PATH pairs, in the order given."""
    programs = {}
    for pair in pairs:
        k, path = pair.split("=", 1)
        programs[k] = pathlib.Path(path)
    return programs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path, required=True)
    parser.add_argument("--build", type=pathlib.Path, required=True)
    parser.add_argument("--scratch", type=pathlib.Path, required=True)
    parser.add_argument("--out", type=pathlib.Path, required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--shipped", required=True,
                        help="the bound on the deletions at once the program ships with")
    parser.add_argument("--program", action="append", default=[], metavar="K=PATH",
                        help="a build of the program with at most K deletions at once; the one "
                        "with the shipped K also takes figures 1, 2 and 4")
    parser.add_argument("--before", type=pathlib.Path, metavar="PATH",
                        help="the program of an earlier commit, for figure 9")
    parser.add_argument("--before-commit", default="unknown",
                        help="the commit that program was built from")
    parser.add_argument("--windows", metavar="ARCH",
                        help="measure the Windows builds under Wine (win32 or win64)")
    parser.add_argument("--windows-program", action="append", default=[], metavar="K=PATH")
    parser.add_argument("--windows-baseline", type=pathlib.Path)
    parser.add_argument("--windows-before", type=pathlib.Path,
                        help="the Windows program of the earlier commit, for figure W5")
    parser.add_argument("--windows-service", type=pathlib.Path,
                        help="the stand-in service the Windows runs stop and start")
    parser.add_argument("--windows-skipped", help="why the Windows figures are not taken")
    parser.add_argument("--windows-runs", type=int, default=1)
    parser.add_argument("--scale", type=int, default=1,
                        help="divide every folder size by this, to check the benchmark itself")
    parser.add_argument("--figures", default="wait,launch,memory,removal,log,tree,service,win32",
                        help="comma-separated subset of the figures to take")
    args = parser.parse_args()
    figures = set(args.figures.split(","))
    programs = programs_of(args.program) or {args.shipped: args.build / "sweepmark"}
    if args.shipped not in programs:
        parser.error(f"no --program for the shipped bound {args.shipped}")

    become_reaper()
    bin_folder = args.scratch / "bin"
    bin_folder.mkdir()
    (bin_folder / "sc").symlink_to(args.build / "bench" / "fake_sc")
    env = dict(os.environ, PATH=f"{bin_folder}:/usr/bin:/bin")

    results = {"machine": machine(args.scratch, args.build), "runs": args.runs,
               "ks": list(programs), "shipped": args.shipped, "before": args.before_commit}
    if "wait" in figures:
        LOADS.append(os.getloadavg()[0])
        print("1, 2: the restart wait (six seconds a run)", flush=True)
        results["wait"] = wait_rows(args.build, programs[args.shipped], args.scratch, env,
                                    args.runs, max(3, args.runs // 2))
    if "launch" in figures:
        LOADS.append(os.getloadavg()[0])
        print("3: launch cost and scale", flush=True)
        results["launch"] = launch_rows(args.build, programs, args.scratch, env,
                                        [n // args.scale for n in (100, 1000, 10000)], args.runs)
    if "memory" in figures:
        LOADS.append(os.getloadavg()[0])
        print("4: memory", flush=True)
        results["memory"] = memory_rows(args.build, args.scratch, env,
                                         [n // args.scale for n in (100, 10000, 100000)], 3)
    if "removal" in figures:
        LOADS.append(os.getloadavg()[0])
        print("6: removal of 10,000 subfolders of 10 files", flush=True)
        results["removal"] = removal_rows(args.build, programs, args.scratch, env,
                                          10000 // args.scale, 10,
                                          max(3, args.runs // 2))
    if "log" in figures:
        LOADS.append(os.getloadavg()[0])
        print("7: launch cost with and without a log", flush=True)
        results["log"] = log_rows(args.build, args.scratch, env,
                                  [n // args.scale for n in (1000, 10000)], args.runs)
    if "tree" in figures:
        LOADS.append(os.getloadavg()[0])
        print("8: deletions alive and memory of every process of the run", flush=True)
        results["tree"] = tree_rows(args.build, programs, args.scratch, env,
                                    max(1, args.runs // 3), args.scale)
    if "service" in figures:
        LOADS.append(os.getloadavg()[0])
        print("9: the service's down time, against the program of "
              f"{args.before_commit}", flush=True)
        if args.before is None:
            parser.error("figure 9 needs --before")
        results["service"] = service_rows(
            args.build, {"program": programs[args.shipped], "before": args.before},
            args.scratch, env, max(3, args.runs // 2), args.scale)
    if "win32" in figures:
        LOADS.append(os.getloadavg()[0])
        print("Windows build under Wine", flush=True)
        if args.windows is None:
            results["win32"] = {"skipped": args.windows_skipped or "no Windows build given"}
        else:
            windows = {"arch": args.windows, "programs": programs_of(args.windows_program),
                       "baseline": args.windows_baseline, "shipped": args.shipped,
                       "before": args.windows_before, "service": args.windows_service}
            try:
                results["win32"] = windows_rows(args.root, args.build, windows, args.scratch,
                                                env, 3, args.windows_runs, args.scale)
            except (OSError, subprocess.SubprocessError, RuntimeError, ValueError,
                    KeyError) as error:
                # The Windows figures must never cost the Linux figures.
                results["win32"] = {"skipped": f"failed: {error}"}
    results["machine"]["load_after"] = os.getloadavg()
    results["machine"]["load_between"] = LOADS
    args.out.write_text(json.dumps(results, indent=1))


if __name__ == "__main__":
    main()
