#!/usr/bin/env python3
"""nzhost's reports as a user opens them: reports of known clip pairs made by nzhost compare under
Wine, opened in headless Chromium; the DOM the browser builds is checked against the run's JSON,
the worst frames and their pictures against the clips themselves (read by FFmpeg), a long run
against its size, opening time and memory, failed runs against what they leave; and the convert
report's pictures against each other.

Usage: report_browser_test.py --wine-run cmake/wine-run.sh --prefix PREFIX --host nzhost.exe
       --dll Duoscope.dll --chromafold Chromafold.dll --work DIR [--screenshot FILE] [TEST...]
"""
import argparse
import html.parser
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

ARGS = None


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def nzhost(*args, check=True, cwd=None):
    """Runs nzhost under Wine; (exit code, stdout, stderr)."""
    command = [ARGS.wine_run, ARGS.prefix, ARGS.host] + [str(a) for a in args]
    p = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, cwd=cwd)
    out, err = p.communicate(timeout=240)
    out, err = out.decode("utf-8", "replace"), err.decode("utf-8", "replace")
    if check and p.returncode != 0:
        raise AssertionError("nzhost %s failed (%d):\n%s%s" % (" ".join(map(str, args)), p.returncode, out, err))
    return p.returncode, out, err


def peak_memory(*args):
    """The run's peak memory in MB, as nzhost gives it (the Windows process's peak working set:
    under Wine the program runs in a process of its own, not the one started here)."""
    _, out, _ = nzhost(*args)
    m = re.search(r"peak memory (\d+) MB", out)
    assert m, out
    return int(m.group(1))


def chromium(*args, timeout=120):
    profile = tempfile.mkdtemp(prefix="chromium-", dir=ARGS.work)
    command = ["chromium", "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile]
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    try:
        p = subprocess.run(command + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           stdin=subprocess.DEVNULL, timeout=timeout)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    if p.returncode != 0:
        raise AssertionError("chromium failed: " + p.stderr.decode("utf-8", "replace")[-2000:])
    return p.stdout.decode("utf-8", "replace")


def dump_dom(page):
    return chromium("--dump-dom", "file://" + os.path.abspath(page))


class Dom(html.parser.HTMLParser):
    """What the checks need of the DOM: the plots' points and columns with their titles, the worst
    frames, the pictures' data URIs by figure id, the histogram's bars, the verdict."""

    def __init__(self, text):
        super().__init__()
        self.points = {}    # svg id -> [(data-frame, title)]
        self.columns = {}   # svg id -> count
        self.worst = []     # frame numbers in page order
        self.pictures = {}  # figure id -> (thumbnail URI, full-size URI or None)
        self.bars = {}      # |d-128| -> count
        self.verdict = ""
        self.ceilings = {}  # svg id -> y of the ceiling line
        self._svg = None
        self._point = None
        self._title = None
        self._figure = None
        self._in_verdict = False
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        cls = a.get("class", "")
        if tag == "svg":
            self._svg = a.get("id")
            self.points.setdefault(self._svg, [])
            self.columns.setdefault(self._svg, 0)
        elif tag == "g" and cls == "point":
            self._point = [a.get("data-frame"), "", []]
        elif tag == "g" and cls == "column":
            self.columns[self._svg] += 1
        elif tag == "g" and cls == "bar":
            self.bars[int(a["data-level"])] = int(a["data-count"])
        elif tag == "circle" and self._point is not None:
            self._point[2].append(float(a["cy"]))
        elif tag == "line" and cls == "ceiling":
            self.ceilings[self._svg] = float(a["y1"])
        elif tag == "title":
            self._title = ""
        elif tag == "div" and cls == "worst":
            self.worst.append(int(a["id"].split("-")[1]))
        elif tag == "figure" and "pic" in cls.split():
            self._figure = a["id"]
            self.pictures[self._figure] = [None, None]
        elif tag == "img" and self._figure:
            self.pictures[self._figure][0 if cls == "thumb" else 1] = a["src"]
        elif tag == "p" and "verdict" in cls.split():
            self._in_verdict = True

    def handle_endtag(self, tag):
        if tag == "svg":
            self._svg = None
        elif tag == "g" and self._point is not None:
            self.points[self._svg].append(tuple(self._point))
            self._point = None
        elif tag == "title" and self._title is not None:
            if self._point is not None:
                self._point[1] = self._title
            self._title = None
        elif tag == "figure":
            self._figure = None
        elif tag == "p":
            self._in_verdict = False

    def handle_data(self, data):
        if self._title is not None:
            self._title += data
        if self._in_verdict:
            self.verdict += data


def decode_png(uri):
    """(width, height, channels, rows) of a data URI's PNG: 8-bit grey or RGB, not interlaced."""
    import base64
    assert uri.startswith("data:image/png;base64,"), uri[:40]
    data = base64.b64decode(uri.split(",", 1)[1])
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (0, 2) and interlace == 0, header
    channels = 3 if colour == 2 else 1
    raw, stride, rows, prev = zlib.decompress(idat), width * channels, [], bytearray(width * channels)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, ul = prev[i], prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - ul
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - ul)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else ul)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, channels, rows


def stored_frames(path, frame_bytes):
    """The clip's frames as stored, through FFmpeg."""
    data = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-c:v", "copy", "-"],
                          stdout=subprocess.PIPE, check=True).stdout
    return [data[i:i + frame_bytes] for i in range(0, len(data), frame_bytes)]


def decoded_rgb(path, k):
    """Frame k as FFmpeg shows it: RGB rows, top-down."""
    return subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vf", "select=eq(n\\,%d)" % k, "-frames:v", "1",
                           "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], stdout=subprocess.PIPE, check=True).stdout


def rgb_display(frame, w, h):
    """A bottom-up RGB24 DIB as RGB rows, top-down."""
    stride = (w * 3 + 3) // 4 * 4
    rows = []
    for y in range(h):
        row = frame[(h - 1 - y) * stride:(h - 1 - y) * stride + w * 3]
        rows.append(bytes(row[(i // 3) * 3 + 2 - i % 3] for i in range(w * 3)))  # B, G, R to R, G, B
    return rows


def stretched(values):
    """The compare rule's difference bytes stretched as the host does: 128 + (d - 128) x 127 / max."""
    dev = max(abs(v - 128) for v in values)
    gain = 127.0 / dev if dev else 1.0
    return [min(255, max(0, int(128 + (v - 128) * gain + 0.5))) for v in values]


def title_values(title):
    """{"R": 41.776, "all": inf, ...} of a point's title "frame 12 (...), 0.480 s: R 41.776 dB, ..."."""
    values = {}
    for part in title.split(": ", 1)[1].split(", "):
        m = re.fullmatch(r"(.+?) (inf|n/a|-?\d+\.\d+)(?: dB)?", part)
        assert m, part
        values[m.group(1)] = float(m.group(2)) if m.group(2) not in ("n/a",) else None
    return values


def json_number(v):
    return float("inf") if v == "inf" else v


class Clips(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARGS.work, exist_ok=True)
        cls.dir = tempfile.mkdtemp(prefix="report-", dir=ARGS.work)
        nzhost("make-clips", windows_path(cls.dir))
        cls.a, cls.b = os.path.join(cls.dir, "clip-a.avi"), os.path.join(cls.dir, "clip-b.avi")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def compare(self, a, b, name, *extra):
        """Runs compare with --report and --json in the clips' folder, the paths as a user there
        gives them; (DOM, JSON, stdout)."""
        page, figures = self.path(name + ".html"), self.path(name + ".json")
        rel = lambda p: os.path.relpath(p, self.dir)
        _, out, _ = nzhost("compare", rel(a), rel(b), "-o", rel(self.path(name + ".avi")), "--report", rel(page),
                           "--json", rel(figures), "--dll", ARGS.dll, *extra, cwd=self.dir)
        with open(figures) as f:
            run = json.load(f)
        with open(page, encoding="utf-8") as f:
            text = f.read()
        self.assertNotIn("<script", text)
        self.assertNotRegex(text, r"(src|href)=\"(https?:|//)")
        return Dom(dump_dom(page)), run, out

    def check_plots(self, dom, run):
        """One point a frame in each plot, each with the frame's JSON figures in its title."""
        frames = run["frames"]
        planes = list(frames[0]["psnr"].keys()) if frames else []
        for plot in ("plot-psnr", "plot-ssim", "plot-deviation"):
            points = dom.points[plot]
            self.assertEqual([int(p[0]) for p in points], [f["frame"] for f in frames], plot)
            for (number, title, ys), f in zip(points, frames):
                values = title_values(title)
                self.assertIn("%.3f s" % f["time"], title)
                if plot == "plot-psnr":
                    for plane in planes:
                        want = json_number(f["psnr"][plane])
                        got = values[plane]
                        if want == float("inf"):
                            self.assertEqual(got, want, title)
                        else:
                            self.assertAlmostEqual(got, want, delta=0.0005 + 1e-9, msg=title)
                    # Equal planes sit on the ceiling line.
                    for plane, y in zip(planes, ys):
                        if json_number(f["psnr"][plane]) == float("inf"):
                            self.assertEqual(y, dom.ceilings[plot], title)
                elif plot == "plot-ssim":
                    self.assertAlmostEqual(list(values.values())[0], f["ssim"], delta=5e-7 + 1e-12, msg=title)
                else:
                    self.assertAlmostEqual(list(values.values())[0], f["mean_deviation"], delta=0.0005 + 1e-9, msg=title)

    def test_identical_clips(self):
        dom, run, _ = self.compare(self.a, self.a, "same")
        self.assertEqual(len(run["frames"]), 30)
        self.check_plots(dom, run)
        self.assertIn("Identical: all 30 frames are equal.", dom.verdict)
        self.assertEqual(dom.worst, [])
        self.assertEqual(dom.bars, {0: 30 * 160 * 120 * 3})

    def test_brightness_step_in_frames_10_to_19(self):
        dom, run, _ = self.compare(self.a, self.b, "step", "--report-frames", "10")
        self.check_plots(dom, run)
        self.assertIn("10 of 30 frames differ", dom.verdict)
        self.assertEqual(sorted(dom.worst), list(range(10, 20)))
        # The square is 12 x 12 x 3 samples at |d-128| = 24 in each of the 10 frames.
        self.assertEqual(dom.bars.get(24), 10 * 12 * 12 * 3)
        self.assertEqual(sum(dom.bars.values()), 30 * 160 * 120 * 3)

        w, h = 160, 120
        frame_bytes = (w * 3 + 3) // 4 * 4 * h
        a, b = stored_frames(self.a, frame_bytes), stored_frames(self.b, frame_bytes)
        for k in (10, 14, 19):
            rows_a, rows_b = rgb_display(a[k], w, h), rgb_display(b[k], w, h)
            diff = [bytes(min(255, max(0, x - y + 128)) for x, y in zip(ra, rb)) for ra, rb in zip(rows_a, rows_b)]
            flat = stretched([v for row in diff for v in row])
            want = {"a": rows_a, "b": rows_b, "d": [bytes(flat[y * w * 3:(y + 1) * w * 3]) for y in range(h)]}
            for side in "abd":
                thumb, full = dom.pictures["frame-%d-%s" % (k, side)]
                self.assertIsNone(full, "160 pixels wide: the thumbnail is the picture")
                width, height, channels, rows = decode_png(thumb)
                self.assertEqual((width, height, channels), (w, h, 3))
                self.assertEqual(rows, want[side], "frame %d, %s" % (k, side))

        # Five by default, still of frames 10 to 19.
        dom5, _, _ = self.compare(self.a, self.b, "step5")
        self.assertEqual(len(dom5.worst), 5)
        self.assertTrue(set(dom5.worst) <= set(range(10, 20)), dom5.worst)

        page = self.path("step.html")
        shot = ARGS.screenshot or self.path("step.png")
        chromium("--screenshot=" + os.path.abspath(shot), "--window-size=1000,2600", "--hide-scrollbars",
                 "file://" + os.path.abspath(page))
        self.assertGreater(os.path.getsize(shot), 10000)

    def test_i420_pictures_and_luma_difference(self):
        yuv = self.path("yuv")
        nzhost("make-clips", windows_path(yuv), "--format", "i420")
        a, b = os.path.join(yuv, "clip-a.avi"), os.path.join(yuv, "clip-b.avi")
        dom, run, _ = self.compare(a, b, "i420", "--report-frames", "1")
        self.check_plots(dom, run)
        self.assertEqual(len(dom.worst), 1)
        k = dom.worst[0]
        self.assertIn(k, range(10, 20))
        # A and B in colour, as FFmpeg shows them (BT.601; its chroma may be interpolated).
        for side, clip in (("a", a), ("b", b)):
            width, height, channels, rows = decode_png(dom.pictures["frame-%d-%s" % (k, side)][0])
            self.assertEqual((width, height, channels), (160, 120, 3))
            want = decoded_rgb(clip, k)
            got = b"".join(rows)
            error = sum(abs(x - y) for x, y in zip(got, want)) / len(want)
            self.assertLess(error, 2.0, side)
        # The difference: the luma plane, stretched.
        frame_bytes = 160 * 120 * 3 // 2
        ya, yb = stored_frames(a, frame_bytes)[k][:160 * 120], stored_frames(b, frame_bytes)[k][:160 * 120]
        want = stretched([min(255, max(0, x - y + 128)) for x, y in zip(ya, yb)])
        width, height, channels, rows = decode_png(dom.pictures["frame-%d-d" % k][0])
        self.assertEqual(channels, 1)
        self.assertEqual(list(b"".join(rows)), want)

    def test_every_mode_and_frame_limit(self):
        for extra in (["--sync", "1"], ["--sync", "2"], ["--sync", "-1"], ["--frames", "12"], ["--sync", "1", "--frames", "7"]):
            with self.subTest(extra=extra):
                dom, run, _ = self.compare(self.a, self.b, "mode" + "".join(extra), *extra)
                self.check_plots(dom, run)
                if "--frames" in extra:
                    self.assertEqual(len(run["frames"]), int(extra[-1]))

    def test_convert_report_shows_each_output_through_its_colour_standard(self):
        for to, colour in (("yuy2", None), ("nv12", "709"), ("i420", "601-full"), ("yv12", "601")):
            with self.subTest(to=to, colour=colour):
                page = self.path("convert-%s.html" % to)
                extra = ["--colour", colour] if colour else []
                nzhost("convert", "clip-b.avi", "-o", "convert-%s.avi" % to, "--to", to, "--report",
                       os.path.basename(page), "--dll", ARGS.chromafold, *extra, cwd=self.dir)
                dom = Dom(dump_dom(page))
                self.assertIn("Converted 30 frames.", dom.verdict)
                for k in (0, 15, 29):
                    _, _, _, rows_in = decode_png(dom.pictures["frame-%d-in" % k][0])
                    _, _, _, rows_out = decode_png(dom.pictures["frame-%d-out" % k][0])
                    got, want = b"".join(rows_out), b"".join(rows_in)
                    self.assertEqual(len(got), 160 * 120 * 3)
                    error = sum(abs(x - y) for x, y in zip(got, want)) / len(want)
                    self.assertLess(error, 3.0, "frame %d" % k)

    def test_long_run(self):
        long = self.path("long")
        nzhost("make-clips", windows_path(long), "--frames", "3000")
        a, b = windows_path(os.path.join(long, "clip-a.avi")), windows_path(os.path.join(long, "clip-b.avi"))
        page = self.path("long.html")
        common = ["compare", a, b, "-o", windows_path(self.path("long.avi")), "--dll", ARGS.dll]
        # The smaller of two runs each: the report's share of the peak.
        plain = min(peak_memory(*common) for _ in range(2))
        reported = min(peak_memory(*common, "--report", windows_path(page)) for _ in range(2))
        print("peak memory: %d MB without --report, %d MB with" % (plain, reported))
        self.assertLessEqual(reported, plain * 1.10)
        size = os.path.getsize(page)
        print("report of 3000 frames: %d bytes" % size)
        self.assertLess(size, 5 << 20)

        empty = self.path("empty.html")
        with open(empty, "w") as f:
            f.write("<!DOCTYPE html><title>empty</title>")
        started = time.monotonic()
        dump_dom(empty)
        baseline = time.monotonic() - started
        started = time.monotonic()
        dom = dump_dom(page)
        opening = time.monotonic() - started
        print("opening in Chromium: %.2f s, an empty page %.2f s" % (opening, baseline))
        self.assertLess(opening, baseline + 10.0)
        dom = Dom(dom)
        for plot in ("plot-psnr", "plot-ssim", "plot-deviation"):
            self.assertEqual(dom.points[plot], [], plot)
            self.assertGreater(dom.columns[plot], 800, plot)
            self.assertLessEqual(dom.columns[plot], 870, plot)
        self.assertEqual(len(dom.worst), 5)

    def test_report_into_a_missing_folder_fails_before_the_graph_runs(self):
        clip = self.path("never.avi")
        code, out, err = nzhost("compare", windows_path(self.a), windows_path(self.b), "-o", windows_path(clip),
                                "--report", windows_path(self.path("no/such/folder/r.html")), "--dll", ARGS.dll,
                                check=False)
        self.assertEqual(code, 2, err)
        self.assertIn("r.html", err)
        self.assertNotIn("compared", out)
        self.assertFalse(os.path.exists(clip))


class FailedRuns(unittest.TestCase):
    """An input that shrinks under the run: no report, or with --keep-partial one that says how far
    the run got."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="failed-", dir=ARGS.work)
        nzhost("make-clips", windows_path(cls.dir), "--size", "320x240", "--frames", "400")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def shrinking_run(self, *extra, convert=False):
        """Compares t-a.avi (cut to a third once the run has begun) with clip-b.avi, or converts it;
        (exit code, stderr)."""
        d = self.dir
        a = os.path.join(d, "t-a.avi")
        shutil.copy(os.path.join(d, "clip-a.avi"), a)
        if convert:
            command = [ARGS.wine_run, ARGS.prefix, ARGS.host, "convert", windows_path(a), "-o",
                       windows_path(os.path.join(d, "out.avi")), "--to", "i420", "--dll", ARGS.chromafold]
        else:
            command = [ARGS.wine_run, ARGS.prefix, ARGS.host, "compare", windows_path(a),
                       windows_path(os.path.join(d, "clip-b.avi")), "-o", windows_path(os.path.join(d, "diff.avi")),
                       "--dll", ARGS.dll]
        command += ["--report", windows_path(os.path.join(d, "r.html"))] + list(extra)
        p = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while not any(n.startswith(".r.html.") for n in os.listdir(d)) and time.monotonic() < deadline:
            time.sleep(0.001)
        os.truncate(a, os.path.getsize(a) // 3)
        _, err = p.communicate(timeout=240)
        return p.returncode, err.decode("utf-8", "replace")

    def test_failed_run_writes_no_report(self):
        code, err = self.shrinking_run()
        self.assertEqual(code, 2, err)
        self.assertIn("cannot read frame", err)
        self.assertEqual([n for n in os.listdir(self.dir) if "r." in n and n.endswith(("html", ".tmp"))], [])

    def test_kept_partial_report_says_how_far_the_run_got(self):
        code, err = self.shrinking_run("--keep-partial")
        self.assertEqual(code, 2, err)
        kept = os.path.join(self.dir, "r.partial.html")
        self.assertIn("kept " + windows_path(kept) + ": the report of the ", err.replace("/", "\\"))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "r.html")))
        dom = Dom(dump_dom(kept))
        m = re.search(r"Incomplete: the run stopped after (\d+) frames: (.*)", dom.verdict)
        self.assertTrue(m, dom.verdict)
        frames = int(m.group(1))
        self.assertIn("cannot read frame", m.group(2))
        self.assertTrue(0 < frames < 400, frames)
        self.assertEqual(len(dom.points["plot-psnr"]), frames)
        os.remove(kept)

        code, err = self.shrinking_run("--keep-partial", convert=True)
        self.assertEqual(code, 2, err)
        self.assertIn("kept " + windows_path(kept) + ": the report of the frames converted", err.replace("/", "\\"))
        dom = Dom(dump_dom(kept))
        self.assertIn("Incomplete: the run stopped after ", dom.verdict)
        self.assertIn("cannot read frame", dom.verdict)
        self.assertIn("frame-0-out", dom.pictures)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--dll", required=True)
    parser.add_argument("--chromafold", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--screenshot")
    ARGS, rest = parser.parse_known_args()
    for name in ("wine_run", "prefix", "host", "work"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    ARGS.dll = windows_path(ARGS.dll)
    ARGS.chromafold = windows_path(ARGS.chromafold)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
