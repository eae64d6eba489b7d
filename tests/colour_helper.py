"""An independent model of the colour-science methods, in double precision
with numpy, for the tests to hold the tool against.

    colour_helper.py model METHOD GLASSES SWAP DISPLAY LEFT RIGHT OFFSET OUT
        the anaglyph of METHOD (dubois-linear or least-squares) of two raw
        PPMs, as OUT (a raw PPM of their maxval); SWAP is 1 when the left
        view is behind the first-named filter; DISPLAY crt or lcd
    colour_helper.py score DISPLAY SWAP LEFT RIGHT OFFSET ANAGLYPH
        "delta_e_first=X delta_e_other=Y rivalry=Z" over the columns both
        views reach (rows are not shifted)
    colour_helper.py lab-check DISPLAY SWAP LEFT RIGHT ANAGLYPH
        the CIELab objective at each pixel's anaglyph colour (offset 0),
        against a pattern search's: "not_minimum=N worse=W above_start=S",
        N the share of pixels where a search from the anaglyph's colour
        lowers it by more than 1e-3 of it (not a local minimum), W the share
        where a search from the least-squares colour ends lower by as much
        (another minimum), S the number of pixels above the least-squares
        colour's objective by as much
    colour_helper.py sharma PAIRS
        the largest difference between this file's CIEDE2000 and the
        published values of the pairs: "largest=D"
"""
import sys

import numpy as np

# The published data (shared/colour/anaglyph-colour-data.json): display to
# XYZ, and through the red and the cyan filter; rows X, Y, Z.
DISPLAYS = {
    "crt": ([[11.6638, 8.3959, 4.65843], [7.10807, 16.6845, 2.45008],
             [0.527874, 3.79124, 24.0604]],
            [[5.42327, 0.807004, 0.047325], [2.70972, 0.50201, 0.0250529],
             [5.50941e-05, 0.000411221, 0.00240686]],
            [[0.180431, 1.6395, 2.00309], [0.448214, 6.31551, 1.35757],
             [0.289201, 2.3925, 11.062]]),
    "lcd": ([[0.4243, 0.3105, 0.1657], [0.2492, 0.6419, 0.1089], [0.0265, 0.1225, 0.8614]],
            [[0.184, 0.0179, 0.0048], [0.0876, 0.0118, 0.0018], [0.0005, 0.0012, 0.0159]],
            [[0.0153, 0.1092, 0.1171], [0.0176, 0.3088, 0.0777], [0.0201, 0.1016, 0.6546]]),
}

# Dubois' matrices for linear light: the first-named filter's view, the other.
DUBOIS_LINEAR = {
    "red-cyan": ([[0.437, 0.449, 0.164], [-0.062, -0.062, -0.024], [-0.048, -0.05, -0.017]],
                 [[-0.011, -0.032, -0.007], [0.377, 0.761, 0.009], [-0.026, -0.093, 1.234]]),
    "green-magenta": ([[-0.062, -0.158, -0.039], [0.284, 0.668, 0.143], [-0.015, -0.027, 0.021]],
                      [[0.529, 0.705, 0.024], [-0.016, -0.015, -0.065], [0.009, 0.075, 0.937]]),
    "amber-blue": ([[1.062, -0.205, 0.299], [-0.026, 0.908, 0.068], [-0.038, -0.173, 0.022]],
                   [[-0.016, -0.123, -0.017], [0.006, 0.062, -0.017], [0.094, 0.185, 0.911]]),
}


def ppm_pixels(data, name="the picture"):
    """A raw PPM's bytes as an array of its samples (uint8, or uint16 above
    maxval 255), and its maxval."""
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    assert fields[0] == b"P6", name
    width, height, maxval = map(int, fields[1:])
    at += 1
    dtype = np.uint8 if maxval < 256 else np.dtype(">u2")
    pixels = np.frombuffer(data, dtype=dtype, count=width * height * 3, offset=at)
    native = np.uint8 if maxval < 256 else np.uint16
    return pixels.reshape(height, width, 3).astype(native), maxval


def read_ppm(path):
    pixels, maxval = ppm_pixels(open(path, "rb").read(), path)
    return pixels.astype(np.float64), maxval


def write_ppm(path, pixels, maxval):
    dtype = np.uint8 if maxval < 256 else np.dtype(">u2")
    height, width = pixels.shape[:2]
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n%d\n" % (width, height, maxval))
        f.write(pixels.astype(dtype).tobytes())


def decode(s):
    return np.where(s <= 0.04045, s / 12.92, ((s + 0.055) / 1.055) ** 2.4)


def encode(x):
    x = np.clip(x, 0, 1)
    return np.where(x <= 0.0031308, 12.92 * x, 1.055 * x ** (1 / 2.4) - 0.055)


def placed(view, from_column):
    """Output column k takes the view's column k + from_column, black where
    that lies outside the view."""
    out = np.zeros_like(view)
    width = view.shape[1]
    for k in range(width):
        if 0 <= k + from_column < width:
            out[:, k] = view[:, k + from_column]
    return out


def placements(offset):
    if offset >= 0:
        half = offset // 2
        return half, half - offset
    half = (-offset) // 2
    return -half, -offset - half


def projection(display):
    c, a_first, a_other = (np.array(m) for m in DISPLAYS[display])
    a = np.vstack([a_first, a_other])
    block = np.block([[c, np.zeros((3, 3))], [np.zeros((3, 3)), c]])
    p0 = np.linalg.solve(a.T @ a, a.T @ block)
    return p0 / p0.sum(axis=1, keepdims=True)


def views(swap, left, right):
    return (left, right) if swap else (right, left)


def lab_f(t):
    d = 6 / 29
    return np.where(t > d ** 3, np.cbrt(t), t / (3 * d * d) + 4 / 29)


def lab(xyz, white):
    f = lab_f(xyz / white)
    return np.stack([116 * f[..., 1] - 16, 500 * (f[..., 0] - f[..., 1]),
                     200 * (f[..., 1] - f[..., 2])], axis=-1)


def ciede2000(lab1, lab2):
    l1, a1, b1 = np.moveaxis(lab1, -1, 0)
    l2, a2, b2 = np.moveaxis(lab2, -1, 0)
    c_mean = (np.hypot(a1, b1) + np.hypot(a2, b2)) / 2
    g = 0.5 * (1 - np.sqrt(c_mean ** 7 / (c_mean ** 7 + 25.0 ** 7)))
    a1p, a2p = (1 + g) * a1, (1 + g) * a2
    c1p, c2p = np.hypot(a1p, b1), np.hypot(a2p, b2)
    h1p = np.degrees(np.arctan2(b1, a1p)) % 360
    h2p = np.degrees(np.arctan2(b2, a2p)) % 360
    dl, dc = l2 - l1, c2p - c1p
    # Pairs 13 and 14 of the published set are antipodal hues, 180 degrees
    # apart in exact arithmetic: a tie that rounding must not break.
    tie = 1e-9
    dh = h2p - h1p
    dh = np.where(dh > 180 + tie, dh - 360, np.where(dh < -180 - tie, dh + 360, dh))
    dh = np.where(c1p * c2p == 0, 0, dh)
    dhh = 2 * np.sqrt(c1p * c2p) * np.sin(np.radians(dh / 2))
    lp, cp = (l1 + l2) / 2, (c1p + c2p) / 2
    hsum = h1p + h2p
    hp = np.where(np.abs(h1p - h2p) <= 180 + tie, hsum / 2,
                  np.where(hsum < 360, (hsum + 360) / 2, (hsum - 360) / 2))
    hp = np.where(c1p * c2p == 0, hsum, hp)
    t = (1 - 0.17 * np.cos(np.radians(hp - 30)) + 0.24 * np.cos(np.radians(2 * hp))
         + 0.32 * np.cos(np.radians(3 * hp + 6)) - 0.20 * np.cos(np.radians(4 * hp - 63)))
    d_theta = 30 * np.exp(-(((hp - 275) / 25) ** 2))
    rc = 2 * np.sqrt(cp ** 7 / (cp ** 7 + 25.0 ** 7))
    sl = 1 + 0.015 * (lp - 50) ** 2 / np.sqrt(20 + (lp - 50) ** 2)
    sc, sh = 1 + 0.045 * cp, 1 + 0.015 * cp * t
    rt = -np.sin(np.radians(2 * d_theta)) * rc
    return np.sqrt((dl / sl) ** 2 + (dc / sc) ** 2 + (dhh / sh) ** 2
                   + rt * (dc / sc) * (dhh / sh))


class Eyes:
    """What each eye should see of its own view and sees of an anaglyph."""

    def __init__(self, display):
        c, a_first, a_other = (np.array(m) for m in DISPLAYS[display])
        self.c, self.filters = c, (a_first, a_other)
        self.whites = [a.sum(axis=1) for a in self.filters]
        self.norms = [w / c.sum(axis=1) for w in self.whites]

    def ideal(self, e, lin):
        return lab((lin @ self.c.T) * self.norms[e], self.whites[e])

    def seen(self, e, lin):
        return lab(lin @ self.filters[e].T, self.whites[e])

    def objective(self, first, other, a):
        ideal = (self.ideal(0, first), self.ideal(1, other))
        return sum(((self.seen(e, a) - ideal[e]) ** 2).sum(axis=-1) for e in (0, 1))


def model(method, glasses, swap, display, left_path, right_path, offset, out_path):
    left, maxval = read_ppm(left_path)
    right, _ = read_ppm(right_path)
    left_from, right_from = placements(int(offset))
    first, other = views(swap == "1", placed(left, left_from), placed(right, right_from))
    first, other = decode(first / maxval), decode(other / maxval)
    if method == "dubois-linear":
        m_first, m_other = (np.array(m) for m in DUBOIS_LINEAR[glasses])
        out = np.clip(first @ m_first.T, 0, 1) + np.clip(other @ m_other.T, 0, 1)
    else:
        out = np.concatenate([first, other], axis=-1) @ projection(display).T
    write_ppm(out_path, np.floor(encode(out) * maxval + 0.5), maxval)


def score(display, swap, left_path, right_path, offset, anaglyph_path):
    left, maxval = read_ppm(left_path)
    right, _ = read_ppm(right_path)
    anaglyph, anaglyph_maxval = read_ppm(anaglyph_path)
    left_from, right_from = placements(int(offset))
    width = left.shape[1]
    both = [k for k in range(width)
            if 0 <= k + left_from < width and 0 <= k + right_from < width]
    first, other = views(swap == "1", placed(left, left_from), placed(right, right_from))
    eyes = Eyes(display)
    a = decode(anaglyph[:, both] / anaglyph_maxval)
    seen = [eyes.seen(e, a) for e in (0, 1)]
    ideal = [eyes.ideal(e, decode(v[:, both] / maxval)) for e, v in enumerate((first, other))]
    print("delta_e_first=%.4f delta_e_other=%.4f rivalry=%.4f" % (
        ciede2000(ideal[0], seen[0]).mean(), ciede2000(ideal[1], seen[1]).mean(),
        np.abs(seen[0][..., 0] - seen[1][..., 0]).mean()))


def pattern_search(eyes, first, other, start):
    """The lowest objective a pattern search in the unit cube reaches from
    start, every pixel at once: a step along each axis both ways, the step
    halved where neither is better."""
    best, best_value = start.copy(), eyes.objective(first, other, start)
    step = np.full(len(best), 1 / 16)
    while step.max() > 1e-7:
        moved = np.zeros(len(best), bool)
        for axis in range(3):
            for sign in (1, -1):
                trial = best.copy()
                trial[:, axis] = np.clip(trial[:, axis] + sign * step, 0, 1)
                value = eyes.objective(first, other, trial)
                better = value < best_value
                best[better], best_value[better] = trial[better], value[better]
                moved |= better
        step = np.where(moved, step, step / 2)
    return best_value


def lab_check(display, swap, left_path, right_path, anaglyph_path):
    left, maxval = read_ppm(left_path)
    right, _ = read_ppm(right_path)
    anaglyph, _ = read_ppm(anaglyph_path)
    first, other = views(swap == "1", left, right)
    first, other = (decode(v.reshape(-1, 3) / maxval) for v in (first, other))
    eyes = Eyes(display)
    tool_colour = decode(anaglyph.reshape(-1, 3) / maxval)
    tool = eyes.objective(first, other, tool_colour)
    start = np.clip(np.concatenate([first, other], axis=-1) @ projection(display).T, 0, 1)
    start_value = eyes.objective(first, other, start)
    # The anaglyph's samples are rounded: allow for that in the comparisons.
    def above(value, reference):
        return value - reference > 1e-3 * np.maximum(reference, 1)
    print("not_minimum=%.4f worse=%.4f above_start=%d" % (
        above(tool, pattern_search(eyes, first, other, tool_colour)).mean(),
        above(tool, pattern_search(eyes, first, other, start)).mean(),
        int(above(tool, start_value).sum())))


def sharma(path):
    pairs = np.loadtxt(path, comments="#")
    print("largest=%.6f" % np.abs(ciede2000(pairs[:, 0:3], pairs[:, 3:6]) - pairs[:, 6]).max())


if __name__ == "__main__":
    {"model": model, "score": score, "lab-check": lab_check, "sharma": sharma}[sys.argv[1]](
        *sys.argv[2:])
