#!/usr/bin/env python3
"""Random-input soak of picbase on a real X display with a window manager.

For each seed: makes a database with records of every kind (pictures of each format, a damaged
one, text, an empty value) and a folder of picture files, starts picbase beside the database
under its own Xvfb display with openbox, and sends it a seeded random stream of user input with
xdotool and xclip: clicks and holds on every navigator button, double-clicks on the picture that
confirm or cancel the open-picture dialog, the picture control's keys and the form's (PgUp/PgDn,
Ctrl+Home/Ctrl+End, Ctrl+S saving the picture to a file), the picture's context menu with each of
its commands, the full-size view worked by its keys, picture files dropped onto the picture from
another program (picbase-dragsource), clipboard contents of several kinds, focus changes; the
delete question, the dialogs and the error boxes are answered as they come up (the question both
ways).

Afterwards the seed passes when: the program is still running or closed cleanly (it is then
closed through the window manager and must exit 0), its standard error holds no sanitizer
report, `mdbtool check` finds nothing, and every stored value of "ris" is a value the database
held at the start, a file the driver stored, empty, or a whole, self-consistent bitmap file (what
a paste stores: of the driver's clipboard pictures, or of one the program copied there itself);
no torn or foreign bytes. Every file the program saved holds a value the database held.

  soak.py --bin build/bin --seeds 1 2 --events 150          # the short run CI does
  soak.py --bin build-asan/bin --seeds 1000 --events 10000  # the long run (sanitizer build)

Exit status 0 when every seed passed. A summary line per seed goes to standard output; the
program's standard error and a screenshot of the end are kept in --keep DIR when given.
"""

import argparse
import hashlib
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

# The main window's layout (client coordinates), as its form description sets it.
IMAGE = (8, 8, 170, 145)
NAVIGATOR = (184, 96, 240, 25)
BUTTONS = ["First", "Prior", "Next", "Last", "Insert", "Delete", "Edit", "Post", "Cancel", "Refresh"]
# The picture control's keys (and combinations that must do nothing).
KEYS = ["shift+Insert", "ctrl+Insert", "shift+Delete", "ctrl+shift+Insert", "ctrl+Delete", "ctrl+c",
        "ctrl+v", "ctrl+x", "Return", "Escape", "ctrl+Return", "alt+Return", "shift+Return", "a", "Tab",
        # the form's own: the record set's moves
        "Prior", "Next", "ctrl+Home", "ctrl+End"]
# The picture's context menu, in order.
MENU = ["Load picture...", "Save picture as...", "Cut", "Copy", "Paste", "View full size"]
# Keys of the full-size view.
VIEW_KEYS = ["Next", "Prior", "Right", "Left", "ctrl+Home", "ctrl+End", "plus", "minus", "1", "f"]
# The boxes and dialogs that come up, and the full-size view (named by the record it shows).
BOXES = ("Confirm", "picbase", "Open", "Warning", "Save picture as")
VIEW_NAME = r"^(Record [0-9]+ of [0-9]+|New record|No record).*"
# Pictures the driver may put on the clipboard: (width, height, colour).
CLIP_PICTURES = [(31, 17, (220, 0, 0)), (300, 40, (0, 120, 255)), (2, 2, (0, 0, 0))]
SANITIZER = re.compile(rb"ERROR: (Address|Leak)Sanitizer|runtime error:|ERROR: UndefinedBehaviorSanitizer")


# Leaks inside system libraries the program cannot free (libdbus, fontconfig, ...) are suppressed
# as in the test runs; without the list a sanitizer build reports them at exit.
LSAN_SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lsan.supp")


def sanitizer_env(env):
    """env with the leak suppressions added to LSAN_OPTIONS unless it names a list of its own."""
    options = env.get("LSAN_OPTIONS", "")
    if "suppressions=" not in options:
        supp = "suppressions=" + os.path.normpath(LSAN_SUPPRESSIONS) + ":print_suppressions=0"
        env = dict(env, LSAN_OPTIONS=(options + ":" + supp) if options else supp)
    return env


class Failure(Exception):
    pass


def sha(data):
    return hashlib.sha256(data).hexdigest()


def run(args, data=None, env=None, timeout=60, check=True):
    p = subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=timeout)
    if check and p.returncode != 0:
        raise Failure("%s failed (%d): %s" % (" ".join(args), p.returncode, p.stderr.decode(errors="replace")[:400]))
    return p


def bmp(width, height, colour):
    """A 24-bit bottom-up Windows bitmap file of one colour."""
    row = bytes([colour[2], colour[1], colour[0]]) * width
    row += b"\0" * ((4 - len(row) % 4) % 4)
    pixels = row * height
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def whole_bitmap(value):
    """True when value is a complete, self-consistent Windows bitmap file: what the program writes
    for a pasted picture (the driver's own, or one the program itself put on the clipboard)."""
    if len(value) < 54 or value[:2] != b"BM":
        return False
    file_size, _, offset, header = struct.unpack_from("<IIII", value, 2)
    width, height, planes, bits = struct.unpack_from("<iiHH", value, 18)
    if file_size != len(value) or header < 40 or width <= 0 or height == 0 or planes != 1:
        return False
    if bits not in (1, 4, 8, 16, 24, 32):
        return False
    stride = (width * bits + 31) // 32 * 4
    return 14 + header <= offset and offset + stride * abs(height) == len(value)


class Display:
    """Xvfb on a free display with openbox running on it."""

    def __init__(self):
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        number = self.xvfb.stdout.readline().strip()
        if not number.isdigit():
            raise Failure("Xvfb did not start")
        self.name = ":" + number.decode()
        self.env = dict(os.environ, DISPLAY=self.name)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(150):
            p = run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env, check=False)
            if b"window id" in p.stdout:
                return
            time.sleep(0.1)
        raise Failure("openbox did not start")

    def close(self):
        for p in (self.wm, self.xvfb):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


class Soak:
    def __init__(self, args, seed, work):
        self.args = args
        self.rng = random.Random(seed)
        self.seed = seed
        self.work = work
        self.counts = {}
        self.stored = set()      # hashes of values the driver may have stored
        self.answers = 0
        self.saved = []          # files the program saved

    # ---- set-up

    def tool(self, name):
        return os.path.join(self.args.bin, name)

    def make_fixtures(self):
        pics = os.path.join(self.work, "pictures")
        os.makedirs(pics)
        run([self.tool("picdemo"), pics])
        with open(os.path.join(pics, "2-lights.jpg"), "rb") as f:
            jpeg = f.read()
        with open(os.path.join(pics, "7-damaged.jpg"), "wb") as f:
            f.write(jpeg[:len(jpeg) // 2])  # a JPEG cut off half way
        with open(os.path.join(pics, "8-damaged.bmp"), "wb") as f:
            f.write(bmp(40, 30, (9, 9, 9))[:700])
        self.files = sorted(os.path.join(pics, n) for n in os.listdir(pics))
        for path in self.files:
            with open(path, "rb") as f:
                self.stored.add(sha(f.read()))
        self.clips = []
        for i, (w, h, c) in enumerate(CLIP_PICTURES):
            path = os.path.join(self.work, "clip%d.bmp" % i)
            with open(path, "wb") as f:
                f.write(bmp(w, h, c))
            png = os.path.join(self.work, "clip%d.png" % i)
            run(["convert", path, png])
            self.clips.append((path, png, (w, h)))
        self.db = os.path.join(self.work, "db2.mdb")
        run([self.tool("mdbtool"), "create", self.db])
        for path in self.files:  # one record of every kind the fixtures have
            with open(path, "rb") as f:
                run([self.tool("mdbtool"), "insert", self.db, "table1", "ris"], data=f.read())
        self.original = set(self.values().values())
        shutil.copy(self.tool("picbase"), os.path.join(self.work, "picbase"))

    def values(self):
        """ROW -> the stored value of "ris" as LENGTH:SHA256, or NULL."""
        out = run([self.tool("mdbtool"), "rows", self.db, "table1"]).stdout.decode()
        rows = {}
        for line in out.splitlines():
            fields = line.split("\t")
            if len(fields) >= 3:
                rows[fields[0]] = fields[2]
        return rows

    # ---- the display and the program

    def xdo(self, *args, check=False):
        return run(["xdotool"] + [str(a) for a in args], env=self.display.env, timeout=20, check=check)

    def ids(self, name):
        """Ids of the visible windows named name."""
        return self.xdo("search", "--onlyvisible", "--name", "^%s$" % re.escape(name)).stdout.decode().split()

    def box_names(self):
        """Names of the visible boxes: the delete question, error boxes, the dialog, a warning."""
        out = self.xdo("search", "--onlyvisible", "--name", "^(%s)$" % "|".join(BOXES), "getwindowname", "%@")
        return [n for n in out.stdout.decode().splitlines() if n in BOXES]

    def wait_window(self, name, seconds):
        end = time.time() + seconds
        while time.time() < end:
            found = self.ids(name)
            if found:
                return found[-1]
            time.sleep(0.05)
        return None

    def start(self):
        self.display = Display()
        self.stderr = open(os.path.join(self.work, "stderr.txt"), "wb")
        env = sanitizer_env(dict(self.display.env, QT_QPA_PLATFORM="xcb"))
        self.proc = subprocess.Popen([os.path.join(self.work, "picbase")], cwd=self.work, env=env,
                                     stdout=subprocess.DEVNULL, stderr=self.stderr)
        self.form = self.wait_window("Form1", 60)
        if not self.form:
            raise Failure("no window named Form1")
        self.origin = self.client_origin()

    def client_origin(self):
        out = run(["xwininfo", "-id", self.form], env=self.display.env).stdout.decode()
        x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", out).group(1))
        y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", out).group(1))
        return x, y

    def at(self, x, y):
        return self.origin[0] + x, self.origin[1] + y

    def move(self, x, y):
        self.xdo("mousemove", *self.at(x, y))

    def button_centre(self, i):
        w = NAVIGATOR[2] // 10
        return NAVIGATOR[0] + i * w + w // 2, NAVIGATOR[1] + NAVIGATOR[3] // 2

    def picture_point(self):
        return (IMAGE[0] + self.rng.randint(5, IMAGE[2] - 5), IMAGE[1] + self.rng.randint(5, IMAGE[3] - 5))

    # ---- the boxes that come up

    def answer_boxes(self, rounds=3):
        """Answers the delete question (either way), error boxes and any stray dialog."""
        for _ in range(rounds):
            names = self.box_names()
            if not names:
                return
            for name in dict.fromkeys(names):
                key = "Return"
                if name == "Confirm":
                    key = self.rng.choice(["Return", "Escape"])
                elif name in ("Open", "Save picture as"):
                    key = "Escape"
                for wid in self.ids(name)[-1:]:
                    self.xdo("windowactivate", "--sync", wid, "key", key)
                    self.answers += 1
            time.sleep(0.05)

    # ---- the events

    def ev_click(self):
        i = self.rng.randrange(10)
        self.move(*self.button_centre(i))
        self.xdo("click", 1)

    def ev_hold(self):
        i = self.rng.choice([1, 2, 1, 2, self.rng.randrange(10)])
        self.move(*self.button_centre(i))
        self.xdo("mousedown", 1)
        time.sleep(self.rng.uniform(0.05, 1.2))
        if self.rng.random() < 0.3:  # wander off the button (and maybe back) while held
            self.move(IMAGE[0] + 20, IMAGE[1] + 20)
            time.sleep(self.rng.uniform(0.05, 0.4))
            if self.rng.random() < 0.5:
                self.move(*self.button_centre(i))
        if self.rng.random() < 0.15:
            self.answer_boxes(1)  # a box came up during the hold: it takes the release
        self.xdo("mouseup", 1)

    def ev_store(self):
        self.move(*self.picture_point())
        self.xdo("click", "--repeat", 2, "--delay", 80, 1)
        dialog = self.wait_window("Open", 4)
        if not dialog:
            return  # the stored value could not be shown: the error box is answered later
        if self.rng.random() < 0.3:
            self.xdo("windowactivate", "--sync", dialog, "key", "Escape")
            return
        path = self.rng.choice(self.files)
        self.xdo("windowactivate", "--sync", dialog, "type", "--delay", 2, path)
        self.xdo("key", "Return")
        for _ in range(30):
            time.sleep(0.1)
            if not self.ids("Open") or self.ids("picbase"):
                break
            self.xdo("key", "Return")  # the first Return may only close the completion list

    def ev_key(self):
        if self.rng.random() < 0.6:
            self.move(*self.picture_point())
            self.xdo("click", 1)  # focus the picture control
        self.xdo("key", self.rng.choice(KEYS))

    def save_dialog(self):
        """Answers the save dialog: cancelled, or a new file in the work folder."""
        dialog = self.wait_window("Save picture as", 4)
        if not dialog:
            return  # nothing to save: the error box is answered later
        if self.rng.random() < 0.3:
            self.xdo("windowactivate", "--sync", dialog, "key", "Escape")
            return
        path = os.path.join(self.work, "saved", "%d.bin" % len(self.saved))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.xdo("windowactivate", "--sync", dialog, "key", "ctrl+a", "type", "--delay", 2, path)
        self.xdo("key", "Return")
        self.saved.append(path)
        for _ in range(30):
            time.sleep(0.1)
            if not self.ids("Save picture as"):
                break
            self.xdo("key", "Return")

    def ev_save(self):
        self.xdo("windowactivate", "--sync", self.form, "key", "ctrl+s")
        self.save_dialog()

    def view(self):
        found = self.xdo("search", "--onlyvisible", "--name", VIEW_NAME).stdout.decode().split()
        return found[-1] if found else None

    def ev_menu(self):
        self.move(*self.picture_point())
        self.xdo("click", 3)
        time.sleep(0.2)
        if self.rng.random() < 0.15:
            self.xdo("key", "Escape")
            return
        item = self.rng.randrange(len(MENU))
        self.xdo("key", *(["Down"] * (item + 1) + ["Return"]))
        if MENU[item] == "Load picture...":
            dialog = self.wait_window("Open", 3)
            if dialog:
                self.xdo("windowactivate", "--sync", dialog, "key", "Escape")
        elif MENU[item] == "Save picture as...":
            self.save_dialog()
        elif MENU[item] == "View full size":
            time.sleep(0.3)
            view = self.view()
            if view:
                for _ in range(self.rng.randrange(5)):
                    self.xdo("windowactivate", "--sync", view, "key", self.rng.choice(VIEW_KEYS))
                    self.answer_boxes(1)
                view = self.view()
                if view and self.rng.random() < 0.8:
                    self.xdo("windowactivate", "--sync", view, "key", "Escape")

    def ev_drop(self):
        source = self.tool("picbase-dragsource")
        if not os.path.exists(source):
            return
        path = self.rng.choice(self.files)
        drag = subprocess.Popen([source, path], env=dict(self.display.env, QT_QPA_PLATFORM="xcb"),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            if not self.wait_window("dragsource", 10):
                return
            time.sleep(0.2)
            self.xdo("mousemove", 40, 40)
            self.xdo("mousedown", 1)
            target = self.at(*self.picture_point())
            for step in range(1, 9):  # a drag starts once the pointer has moved a little way
                self.xdo("mousemove", 40 + (target[0] - 40) * step // 8, 40 + (target[1] - 40) * step // 8)
                time.sleep(0.03)
            self.xdo("mouseup", 1)
            drag.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        finally:
            if drag.poll() is None:
                drag.kill()
                drag.wait()

    def clip(self, args, data=None):
        # xclip stays in the background serving the selection: no pipes of ours may stay with it.
        subprocess.run(["xclip", "-selection", "clipboard"] + args, input=data, env=self.display.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)

    def ev_clipboard(self):
        kind = self.rng.randrange(4)
        if kind < 2:  # a picture, offered as a bitmap or as PNG
            bmp_path, png_path, size = self.rng.choice(self.clips)
            mime, path = ("image/bmp", bmp_path) if kind == 0 else ("image/png", png_path)
            self.clip(["-t", mime, "-i", path])
        elif kind == 2:
            self.clip(["-i"], b"just some text")
        else:
            self.clip(["-i", "/dev/null"])

    def ev_focus(self):
        choice = self.rng.randrange(4)
        if choice == 0:
            self.move(300, 40)  # the window's own background
            self.xdo("click", 1)
        elif choice == 1:
            self.move(*self.picture_point())
            self.xdo("click", self.rng.choice([2, 3]))  # middle or right button
            self.xdo("key", "Escape")  # a context menu, should one come up
        elif choice == 2:
            self.xdo("key", "Tab")
        else:
            self.xdo("windowactivate", "--sync", self.form)

    EVENTS = [("click", 30), ("hold", 12), ("store", 8), ("key", 25), ("clipboard", 8), ("focus", 10),
              ("save", 3), ("menu", 6), ("drop", 4)]

    def drive(self, events):
        names = [n for n, _ in self.EVENTS]
        weights = [w for _, w in self.EVENTS]
        for _ in range(events):
            if self.proc.poll() is not None:
                raise Failure("the program ended during the run (exit %s)" % self.proc.returncode)
            name = self.rng.choices(names, weights)[0]
            self.counts[name] = self.counts.get(name, 0) + 1
            getattr(self, "ev_" + name)()
            time.sleep(self.rng.uniform(0.0, 0.08))
            self.answer_boxes()

    # ---- afterwards

    def finish(self):
        self.answer_boxes(5)
        # Closing posts a change not yet posted; when the post is refused the window stays, its
        # reason shown, and the change is cancelled before the next try.
        for attempt in range(3):
            if self.proc.poll() is not None:
                break
            view = self.view()
            if view:
                self.xdo("windowactivate", "--sync", view, "key", "Escape")
            self.xdo("windowactivate", "--sync", self.form, "key", "alt+F4")
            for _ in range(50):
                if self.proc.poll() is not None:
                    break
                self.answer_boxes(1)
                time.sleep(0.1)
            if self.proc.poll() is None:
                self.move(*self.button_centre(BUTTONS.index("Cancel")))
                self.xdo("click", 1)
                self.answer_boxes(2)
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
            raise Failure("the program did not close")
        if self.proc.returncode != 0:
            raise Failure("the program closed with exit status %d" % self.proc.returncode)

    def verify(self):
        self.stderr.close()
        with open(self.stderr.name, "rb") as f:
            err = f.read()
        m = SANITIZER.search(err)
        if m:
            start = max(0, m.start() - 200)
            raise Failure("sanitizer report:\n" + err[start:start + 3000].decode(errors="replace"))
        check = run([self.tool("mdbtool"), "check", self.db], check=False)
        if check.returncode != 0:
            raise Failure("mdbtool check: " + (check.stdout + check.stderr).decode(errors="replace")[:2000])
        run(["mdb-export", self.db, "table1"])  # the independent reader reads it too
        foreign = []
        for row, value in self.values().items():
            if value == "NULL" or value in self.original:
                continue
            length, _, digest = value.partition(":")
            if length == "0" or digest in self.stored:
                continue
            data = run([self.tool("mdbtool"), "get", self.db, "table1", "ris", row]).stdout
            if whole_bitmap(data):
                continue
            foreign.append("row %s: %s" % (row, value))
        if foreign:
            raise Failure("values nobody stored: " + "; ".join(foreign))
        for path in self.saved:
            if not os.path.exists(path):
                continue  # the save was refused (no picture in the record)
            with open(path, "rb") as f:
                data = f.read()
            if not (sha(data) in self.stored or data and whole_bitmap(data) or
                    "%d:%s" % (len(data), sha(data)) in self.original):
                raise Failure("saved file %s holds no value the database held" % path)


def soak_one(args, seed):
    work = tempfile.mkdtemp(prefix="picbase-soak-%d-" % seed)
    s = Soak(args, seed, work)
    started = time.time()
    display = None
    try:
        s.make_fixtures()
        s.start()
        display = s.display
        s.drive(args.events)
        s.finish()
        s.verify()
        ok, why = True, ""
    except (Failure, subprocess.TimeoutExpired) as e:
        ok, why = False, str(e)
        if getattr(s, "proc", None) and s.proc.poll() is None:
            if args.keep:
                run(["import", "-window", "root", os.path.join(work, "end.png")], env=s.display.env, check=False)
            s.proc.kill()
            s.proc.wait()
    finally:
        if display:
            display.close()
        # Each xclip serving the clipboard ends with its display.
    events = sum(s.counts.values())
    print("seed %d: %s, %d events (%s), %d boxes answered, %.0f s%s" % (
        seed, "ok" if ok else "FAILED", events, " ".join("%s %d" % kv for kv in sorted(s.counts.items())),
        s.answers, time.time() - started, "" if ok else "\n  " + why.replace("\n", "\n  ")), flush=True)
    if args.keep:
        dest = os.path.join(args.keep, "seed-%d" % seed)
        shutil.rmtree(dest, ignore_errors=True)
        shutil.copytree(work, dest, ignore=shutil.ignore_patterns("picbase"))
    shutil.rmtree(work, ignore_errors=True)
    return ok, events


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", required=True, help="folder with picbase, mdbtool and picdemo")
    ap.add_argument("--seeds", type=int, nargs="+", default=[1])
    ap.add_argument("--events", type=int, default=150, help="events per seed")
    ap.add_argument("--keep", help="keep each seed's folder (database, standard error) here")
    args = ap.parse_args()
    for tool in ("Xvfb", "openbox", "xdotool", "xclip", "xprop", "xwininfo", "convert", "mdb-export"):
        if not shutil.which(tool):
            print("skipped: %s is not installed (scripts/setup.sh installs it)" % tool)
            return 77
    for name in ("picbase", "mdbtool", "picdemo"):
        if not os.path.exists(os.path.join(args.bin, name)):
            print("skipped: %s is not built in %s" % (name, args.bin))
            return 77
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
    results = [soak_one(args, seed) for seed in args.seeds]
    total = sum(e for _, e in results)
    failed = sum(1 for ok, _ in results if not ok)
    print("%d seeds, %d events, %d failed" % (len(results), total, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
