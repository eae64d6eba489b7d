"""Pillow as an outside reader and writer of PNM files, for the tests.

    pillow_helper.py save SRC DST MODE   open SRC, convert to MODE, save DST
                                         (the format follows DST's suffix)
    pillow_helper.py dump SRC DST        write Pillow's pixels of SRC as a raw
                                         PPM, by hand, 8-bit or 16-bit
"""
import sys

from PIL import Image


def save(src, dst, mode):
    image = Image.open(src)
    if mode == "I;16":
        # Pillow converts nothing to 16-bit grey; build it from 8-bit grey.
        grey = image.convert("L")
        data = b"".join((v * 257).to_bytes(2, "little") for v in grey.getdata())
        # Pillow writes 16-bit PGM from its 32-bit mode "I".
        image = Image.frombytes("I;16", grey.size, data).convert("I")
    else:
        image = image.convert(mode)
    image.save(dst)


def dump_image(image, dst):
    """Writes Pillow's pixels of image as a raw PPM, by hand, 8- or 16-bit."""
    image.load()
    width, height = image.size
    if image.mode in ("I;16", "I;16B", "I"):
        maxval, pixels = 65535, [(v, v, v) for v in image.getdata()]
    else:
        maxval, pixels = 255, list(image.convert("RGB").getdata())
    with open(dst, "wb") as out:
        out.write(b"P6\n%d %d\n%d\n" % (width, height, maxval))
        size = 2 if maxval > 255 else 1
        out.write(b"".join(v.to_bytes(size, "big") for p in pixels for v in p))


def dump(src, dst):
    dump_image(Image.open(src), dst)


if __name__ == "__main__":
    if sys.argv[1] == "save":
        save(*sys.argv[2:5])
    else:
        dump(*sys.argv[2:4])
