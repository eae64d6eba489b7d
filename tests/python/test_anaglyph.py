"""The Python module against the command: the same pictures for a table of
options and bit depths (the command reads the arrays as PNM files written
here), the same measurement, the command's messages raised as
anaglyph.Error, and four calls at once in threads."""
import os
import subprocess
import tempfile
from concurrent.futures import ThreadPoolExecutor

import numpy
import pytest
from PIL import Image

import anaglyph
from colour_helper import ppm_pixels

TOOL = os.environ["ANAGLYPH_BINARY"]
SAMPLES = os.environ["SAMPLE_DIR"]


def write_pnm(path, array):
    """A PGM or PPM written by hand from the array, 16-bit samples big-endian."""
    grey = array.ndim == 2
    maxval = 255 if array.dtype == numpy.uint8 else 65535
    with open(path, "wb") as out:
        out.write(b"P%d\n%d %d\n%d\n" % (5 if grey else 6, array.shape[1], array.shape[0], maxval))
        out.write(array.astype(">u2" if maxval > 255 else numpy.uint8).tobytes())


def read_ppm(data):
    """The command's PPM output as an array."""
    return ppm_pixels(data, "the command's output")[0]


def command(*args):
    done = subprocess.run([TOOL, *args], capture_output=True)
    assert done.returncode == 0, done.stderr.decode()
    return done.stdout


@pytest.fixture(scope="module")
def views():
    left = numpy.asarray(Image.open(os.path.join(SAMPLES, "aloe-left.ppm")).convert("RGB"))
    right = numpy.asarray(Image.open(os.path.join(SAMPLES, "aloe-right.ppm")).convert("RGB"))
    return left, right


DEPTHS = {
    "8-bit RGB": lambda v: v,
    "16-bit RGB": lambda v: v.astype(numpy.uint16) * 257 + 3,
    "8-bit grey": lambda v: v[:, :, 1].copy(),
    "16-bit grey": lambda v: v[:, :, 1].astype(numpy.uint16) * 250,
}

# Keywords and the command's options that say the same.
OPTIONS = [
    ({}, []),
    ({"offset": 12}, ["12"]),
    ({"method": "dubois", "swap": True}, ["--method=dubois", "--swap"]),
    ({"method": "color", "glasses": "green-magenta"}, ["--method=color", "--glasses=green-magenta"]),
    ({"method": "lab"}, ["--method=lab"]),
    ({"align": True, "crop": True}, ["--align", "--crop"]),
    ({"align": "center", "match_colors": True}, ["--align=center", "--match-colors"]),
    ({"crosstalk": (5, 3), "method": "dubois"}, ["--crosstalk=5,3", "--method=dubois"]),
    ({"vertical": 1.5, "rotate": 0.2}, ["--vertical=1.5", "--rotate=0.2"]),
    ({"output_layout": "sbs"}, ["--output-layout=sbs"]),
    ({"threads": 1, "method": "half-color"}, ["--threads=1", "--method=half-color"]),
]


@pytest.mark.parametrize("depth", DEPTHS)
@pytest.mark.parametrize("keywords,args", OPTIONS, ids=[" ".join(a) or "none" for _, a in OPTIONS])
def test_make_is_the_commands_picture(views, depth, keywords, args, tmp_path):
    left, right = (DEPTHS[depth](v) for v in views)
    write_pnm(tmp_path / "l.pnm", left)
    write_pnm(tmp_path / "r.pnm", right)
    offset = [a for a in args if not a.startswith("--")]
    flags = [a for a in args if a.startswith("--")]
    expected = read_ppm(command(*flags, str(tmp_path / "l.pnm"), str(tmp_path / "r.pnm"), *offset))
    made = anaglyph.make(left, right, **keywords)
    assert made.dtype == expected.dtype and made.shape == expected.shape
    assert numpy.array_equal(made, expected)


def test_make_of_one_array_holding_both_views(views, tmp_path):
    both = numpy.concatenate(views, axis=1)
    write_pnm(tmp_path / "both.ppm", both)
    expected = read_ppm(command("--layout=sbs", "--method=dubois", str(tmp_path / "both.ppm")))
    assert numpy.array_equal(anaglyph.make(both, layout="sbs", method="dubois"), expected)


@pytest.mark.parametrize("out", ["anaglyph.png", "anaglyph.jpg", "anaglyph.ppm"])
def test_make_files_writes_the_commands_file(tmp_path, out):
    left, right = (os.path.join(SAMPLES, n) for n in ("chess-left.jpg", "chess-right.jpg"))
    anaglyph.make_files(left, right, tmp_path / out, method="dubois", swap=True)
    command("--method=dubois", "--swap", left, right, "-o", str(tmp_path / ("command-" + out)))
    assert (tmp_path / out).read_bytes() == (tmp_path / ("command-" + out)).read_bytes()


def test_measure_is_what_the_command_prints(views):
    left, right = (os.path.join(SAMPLES, n) for n in ("aloe-left.ppm", "aloe-right.ppm"))
    line = command("--measure", left, right).decode().split()
    printed = dict(field.split("=") for field in line)
    for measured in (anaglyph.measure(left, right), anaglyph.measure(*views)):
        assert set(measured) == set(printed)
        for key, value in printed.items():
            if key == "keystone":
                assert measured[key] == tuple(float(v) for v in value.split(","))
            else:
                assert measured[key] == pytest.approx(float(value.rstrip("%")))
        assert isinstance(measured["offset"], int) and isinstance(measured["matches"], int)


def test_errors_raise_the_commands_message_and_leave_the_interpreter_going(views, tmp_path):
    left, right = views
    missing = str(tmp_path / "missing.ppm")
    done = subprocess.run([TOOL, os.path.join(SAMPLES, "left.ppm"), missing], capture_output=True)
    said = done.stderr.decode().strip().removeprefix("anaglyph: ")
    cases = [
        (lambda: anaglyph.make(left, right, method="sepia"), anaglyph.Error, "misuse",
         "unknown --method value 'sepia'"),
        (lambda: anaglyph.make(left, right, quality=300), anaglyph.Error, "misuse",
         "bad --quality value '300'"),
        (lambda: anaglyph.make(left, right[:100]), anaglyph.Error, "bad input", None),
        (lambda: anaglyph.make_files(os.path.join(SAMPLES, "left.ppm"), missing,
                                     tmp_path / "x.png"), anaglyph.Error,
         "input or output error", said),
        (lambda: anaglyph.make(left, right, colour="red"), TypeError, None, "unknown option colour="),
        (lambda: anaglyph.make(left.astype(numpy.float32), right), TypeError, None, "uint8 or uint16"),
        (lambda: anaglyph.make(left[:, :, :2], right), ValueError, None, "H x W x 3"),
        (lambda: anaglyph.make(left, right, swap="yes"), TypeError, None, "True or False"),
        (lambda: anaglyph.make(left), anaglyph.Error, "misuse", "without the right view"),
    ]
    for call, kind, status, words in cases:
        with pytest.raises(kind) as raised:
            call()
        if status is not None:
            assert raised.value.status == status
        if words is not None:
            assert words in str(raised.value)
    # And the next call works.
    assert anaglyph.make(left, right).shape == left.shape


def test_warnings_are_python_warnings(views):
    left, _ = views
    with pytest.warns(UserWarning, match="no depth|the same"):
        name = os.path.join(SAMPLES, "aloe-left.ppm")
        with tempfile.TemporaryDirectory() as folder:
            anaglyph.make_files(name, name, os.path.join(folder, "flat.png"))


def test_four_threads_at_once_make_what_one_makes(views):
    left, right = views
    jobs = [{"method": m, "align": a} for m in ("gray", "dubois") for a in (False, True)]
    alone = [anaglyph.make(left, right, **job) for job in jobs]
    with ThreadPoolExecutor(4) as pool:
        together = list(pool.map(lambda job: anaglyph.make(left, right, **job), jobs * 2))
    for i, made in enumerate(together):
        assert numpy.array_equal(made, alone[i % len(jobs)])
