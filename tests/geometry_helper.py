"""OpenCV and Pillow as outside tools for the alignment tests.

    geometry_helper.py warp SRC DST ROT SCALE SHIFT KX KY
        the right view SRC with its content turned ROT degrees counter-clockwise,
        SCALE times as large, SHIFT rows lower and keystoned by KX, KY
        (OpenCV's bicubic warp)
    geometry_helper.py bend SRC DST K
        SRC as a lens that bends by K would have taken it: the content at
        straight radius r at r (1 + K r^2) (lens/radial_bend.h's terms)
    geometry_helper.py residual LEFT RIGHT
        SIFT matches between the views (Lowe's ratio 0.7, within 5 rows):
        "matches=N median=M p90=P within=F", the vertical disparities' size
    geometry_helper.py chess LEFT RIGHT
        the 9 x 6 chessboard's corners in both: "median=M largest=L" of the
        rows' differences
    geometry_helper.py oriented SRC DST ORIENTATION SHOWN
        SRC stored as a JPEG to be shown with EXIF ORIENTATION, and SHOWN,
        the raw PPM of what Pillow shows of that JPEG
    geometry_helper.py repeating DST
        a side-by-side PGM of a repeating pattern whose right view sits 20
        columns right of the left one (disparity -20; the pattern repeats
        every 88 columns)
"""
import math
import sys

import numpy as np


def source_map(width, height, rot, scale, shift, kx, ky):
    """Where the content of a left-frame pixel lies in the right view, as the
    tool defines it: in coordinates about the centre, in units of half the
    longer side, content turned counter-clockwise as seen (rows go down)."""
    cx, cy, n = (width - 1) / 2, (height - 1) / 2, max(width, height) / 2
    t = math.radians(rot)
    c, s = scale * math.cos(t), scale * math.sin(t)
    in_units = np.array([[c, s, 0], [-s, c, shift / n], [kx, ky, 1]])
    to_units = np.array([[1 / n, 0, -cx / n], [0, 1 / n, -cy / n], [0, 0, 1]])
    return np.linalg.inv(to_units) @ in_units @ to_units


def main(command, *args):
    import cv2

    if command == "warp":
        src, dst = args[:2]
        rot, scale, shift, kx, ky = map(float, args[2:])
        image = cv2.imread(src, cv2.IMREAD_UNCHANGED)
        h, w = image.shape[:2]
        # dst(p) = src(M^-1 p): the content at p moves to M p.
        m = source_map(w, h, rot, scale, shift, kx, ky)
        cv2.imwrite(dst, cv2.warpPerspective(image, m, (w, h), flags=cv2.INTER_CUBIC,
                                             borderMode=cv2.BORDER_REFLECT))
    elif command == "bend":
        # As a lens bends: the content at straight radius r photographed
        # at r (1 + k r^2), about the centre, in units of half the longer
        # side.
        src, dst, k = args[0], args[1], float(args[2])
        image = cv2.imread(src, cv2.IMREAD_UNCHANGED)
        h, w = image.shape[:2]
        cx, cy, n = (w - 1) / 2, (h - 1) / 2, max(w, h) / 2
        y, x = np.mgrid[0:h, 0:w].astype(np.float64)
        u, v = (x - cx) / n, (y - cy) / n
        bent_r = np.hypot(u, v)
        r = bent_r.copy()
        for _ in range(10):
            r -= (r * (1 + k * r * r) - bent_r) / (1 + 3 * k * r * r)
        scale = np.where(bent_r > 0, r / np.maximum(bent_r, 1e-12), 1)
        map_x = (cx + u * scale * n).astype(np.float32)
        map_y = (cy + v * scale * n).astype(np.float32)
        cv2.imwrite(dst, cv2.remap(image, map_x, map_y, cv2.INTER_CUBIC,
                                   borderMode=cv2.BORDER_REFLECT))
    elif command == "residual":
        left, right = (cv2.imread(p, cv2.IMREAD_GRAYSCALE) for p in args)
        sift = cv2.SIFT_create()
        k1, d1 = sift.detectAndCompute(left, None)
        k2, d2 = sift.detectAndCompute(right, None)
        pairs = cv2.BFMatcher().knnMatch(d1, d2, k=2)
        dy = np.array([k2[m.trainIdx].pt[1] - k1[m.queryIdx].pt[1]
                       for m, second in pairs if m.distance < 0.7 * second.distance])
        dy = np.abs(dy[np.abs(dy) < 5])
        print("matches=%d median=%.4f p90=%.4f within=%.4f" %
              (len(dy), np.median(dy), np.percentile(dy, 90), np.mean(dy < 1)))
    elif command == "chess":
        views = [cv2.imread(p, cv2.IMREAD_GRAYSCALE) for p in args]
        corners = []
        for view in views:
            found, c = cv2.findChessboardCorners(view, (9, 6))
            if not found:
                print("not found")
                return
            corners.append(cv2.cornerSubPix(view, c, (5, 5), (-1, -1), (3, 30, 0.01))[:, 0, :])
        dy = np.abs(corners[1][:, 1] - corners[0][:, 1])
        print("median=%.4f largest=%.4f" % (np.median(dy), dy.max()))
    elif command == "oriented":
        from PIL import Image, ImageOps

        src, dst, orientation, shown = args
        # What is stored is what, turned as the tag says, shows as SRC.
        undo = {1: None, 2: Image.FLIP_LEFT_RIGHT, 3: Image.ROTATE_180, 4: Image.FLIP_TOP_BOTTOM,
                5: Image.TRANSPOSE, 6: Image.ROTATE_90, 7: Image.TRANSVERSE, 8: Image.ROTATE_270}
        image = Image.open(src).convert("RGB")
        op = undo[int(orientation)]
        stored = image if op is None else image.transpose(op)
        exif = Image.Exif()
        exif[0x0112] = int(orientation)
        stored.save(dst, "JPEG", quality=95, exif=exif.tobytes())
        ImageOps.exif_transpose(Image.open(dst)).convert("RGB").save(shown, "PPM")
    elif command == "repeating":
        height, width = 240, 320
        y, x = np.mgrid[0:height, 0:width]

        def view(shift):
            xs = x + shift
            return np.clip(128 + 60 * np.sin(2 * np.pi * xs / 88) * np.cos(2 * np.pi * y / 40) +
                           30 * np.sin(2 * np.pi * (xs + y) / 22), 0, 255).astype(np.uint8)

        cv2.imwrite(args[0], np.hstack([view(0), view(-20)]))


if __name__ == "__main__":
    main(*sys.argv[1:])
