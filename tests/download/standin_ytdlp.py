# A stand-in for yt-dlp in the download window's tests. The test writes it as "yt-dlp" into a
# folder placed first on PATH. What it does is chosen by the address (the last argument):
#   /ok/NAME       progress lines, then saves NAME.mp4 in the -P folder and prints FILE:
#   /wait/NAME     one progress line, then waits for the file release-NAME in the log folder
#                  before saving; an interrupt ends it with "ERROR: Interrupted by user"
#   /hang/NAME     one progress line, then ignores interrupts and never ends by itself
#   /flood/NAME    megabytes of output without line breaks and invalid UTF-8, a progress line,
#                  then like /wait
#   /fail/TEXT     prints "ERROR: TEXT" (percent-decoded), exits 1
#   /silent        exits 1 without output
#   /nofile        exits 0 naming a file that does not exist
#   /badexit/NAME  saves the file and prints FILE:, but exits 1
#   /old/NAME      refuses --progress-delta and --js-runtimes like yt-dlp 2023.03.04, else /ok
#   /usage         a usage error about an option the window cannot leave out
#   /spawn/NAME    starts a child of its own that appends a line to writes-NAME in the log folder
#                  every 20 ms and ignores SIGINT, SIGTERM and SIGHUP (its process id goes to
#                  child-NAME), then like /wait; an interrupt ends the stand-in but not the child
# The -P folders are taken as yt-dlp takes them: trimmed, with "~" and environment variables
# expanded; "temp:" names the folder of intermediate files, relative to the other one, where /wait
# and /hang write NAME.mp4.part, .ytdl and fragments (save() removes them, an interrupt does not).
# Every call writes its arguments (NUL-separated) to call-N and its process id to pid-N in the
# folder named by NAVELTA_STANDIN_LOG; a received interrupt writes sigint-NAME there.
import json, os, re, signal, subprocess, sys, time, urllib.parse

log = os.environ["NAVELTA_STANDIN_LOG"]
args = sys.argv[1:]
n = 1
while os.path.exists(os.path.join(log, "call-%d" % n)):
    n += 1
with open(os.path.join(log, "pid-%d" % n), "w") as f:
    f.write(str(os.getpid()))
with open(os.path.join(log, "call-%d" % n), "wb") as f:
    f.write(b"".join(a.encode("utf-8", "surrogateescape") + b"\0" for a in args))

address = args[-1] if args else ""
parts = re.sub(r"^[a-zA-Z]+://[^/]*/", "", address).split("/")
mode = parts[0]
name = parts[1] if len(parts) > 1 and re.fullmatch(r"[A-Za-z0-9_-]+", parts[1]) else "item%d" % n
paths = {"home": "", "temp": ""}
for i, a in enumerate(args[:-1]):
    if a == "-P":
        kind, _, value = args[i + 1].partition(":") if args[i + 1].startswith("temp:") else ("home", "", args[i + 1])
        paths[kind] = value
folder = os.path.expandvars(os.path.expanduser(paths["home"].strip())) or "."
temp = os.path.join(folder, os.path.expandvars(os.path.expanduser(paths["temp"].strip())))
out = sys.stdout


def say(text):
    out.write(text + "\n")
    out.flush()


# What yt-dlp writes while it downloads, in its folder for intermediate files.
PARTS = (".mp4.part", ".mp4.ytdl", ".mp4.part-Frag1", ".mp4.part-Frag2")


def start_parts():
    os.makedirs(temp, exist_ok=True)
    for suffix in PARTS:
        with open(os.path.join(temp, name + suffix), "wb") as f:
            f.write(b"\1" * 4096)


def save():
    path = os.path.join(folder, name + ".mp4")
    os.makedirs(folder, exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"\0" * 1024)
    for suffix in PARTS:
        part = os.path.join(temp, name + suffix)
        if os.path.exists(part):
            os.remove(part)
    say("FILE:" + (json.dumps(path) if "after_move:FILE:%(filepath)j" in args else path))


def interrupted(signum, frame):
    open(os.path.join(log, "sigint-" + name), "w").close()
    if mode != "hang":
        say("ERROR: Interrupted by user")
        sys.exit(1)


def wait_for_release():
    release = os.path.join(log, "release-" + name)
    for _ in range(6000):
        if os.path.exists(release):
            return
        time.sleep(0.01)
    sys.exit(3)


# The child of /spawn: keeps writing whatever it is told, until it is killed.
WRITER = """
import signal, sys, time
for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    signal.signal(s, signal.SIG_IGN)
while True:
    with open(sys.argv[1], "a") as f:
        f.write("x\\n")
    time.sleep(0.02)
"""

signal.signal(signal.SIGINT, interrupted)
say("[generic] Extracting URL: " + address)
if mode == "ok":
    for p in ("  0.0%", " 50.0%", "100.0%"):
        say(p)
    save()
elif mode == "wait":
    start_parts()
    say("  5.0%")
    wait_for_release()
    save()
elif mode == "spawn":
    writer = subprocess.Popen([sys.executable, "-c", WRITER, os.path.join(log, "writes-" + name)])
    with open(os.path.join(log, "child-" + name), "w") as f:
        f.write(str(writer.pid))
    say("  5.0%")
    wait_for_release()
    save()
elif mode == "hang":
    start_parts()
    say("  5.0%")
    while True:
        time.sleep(0.05)
elif mode == "flood":
    junk = bytes(range(128, 256)) * 512  # 64 KiB of bytes that are no UTF-8
    for i in range(1024):               # 64 MiB without a line break
        sys.stdout.buffer.write(junk)
    sys.stdout.buffer.write(b"\n" + b"\xff\xfe broken\n" * 1000 + b"FILE:/nowhere/\xff.mp4\n")
    sys.stdout.buffer.flush()
    say(" 42.0%")
    wait_for_release()
    save()
elif mode == "fail":
    say("ERROR: " + (urllib.parse.unquote(parts[1]) if len(parts) > 1 else "failed"))
    sys.exit(1)
elif mode == "silent":
    sys.exit(1)
elif mode == "nofile":
    say("FILE:" + os.path.join(folder, "missing.mp4"))
elif mode == "badexit":
    save()
    sys.exit(1)
elif mode == "old":
    for option in ("--progress-delta", "--js-runtimes"):
        if option in args:
            say("Usage: yt-dlp [OPTIONS] URL [URL...]\n\nyt-dlp: error: no such option: " + option)
            sys.exit(2)
    save()
elif mode == "usage":
    say("Usage: yt-dlp [OPTIONS] URL [URL...]\n\nyt-dlp: error: no such option: --no-simulate")
    sys.exit(2)
else:
    sys.exit(4)
