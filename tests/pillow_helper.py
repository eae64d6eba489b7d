"""Pillow as an outside reader and writer of PNM files, for the tests.

    pillow_helper.py save SRC DST MODE   open SRC, convert to MODE, save DST
                                         (the format follows DST's suffix)
    pillow_helper.py dump SRC DST        write Pillow's pixels of SRC as a raw
                                         PPM, by hand, 8-bit or 16-bit
    pillow_helper.py animation SRC PREFIX  print an animation's format, frame
                                         count, loop count and each frame's
                                         duration in ms ("GIF 2 0 120,120"),
                                         and dump frame i as PREFIXi.ppm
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


def animation(src, prefix):
    image = Image.open(src)
    durations = []
    for i in range(image.n_frames):
        image.seek(i)
        image.load()
        durations.append(str(image.info.get("duration")))
        dump_image(image, "%s%d.ppm" % (prefix, i))
    print(image.format, image.n_frames, image.info.get("loop"), ",".join(durations))


if __name__ == "__main__":
    if sys.argv[1] == "save":
        save(*sys.argv[2:5])
    elif sys.argv[1] == "animation":
        animation(*sys.argv[2:4])
    else:
        dump(*sys.argv[2:4])


# The MP entry kinds (CIPA DC-007): a stereo camera lists both of its
# views as "Multi-frame Disparity" images, the first the representative.
MULTI_FRAME_DISPARITY = 0x020002
REPRESENTATIVE_IMAGE = 0x20000000


def mark_as_stereo_camera(path, kinds=None):
    """Pillow lists an MPO's pictures as a "Baseline MP Primary Image" and
    an "Undefined" one, as phones list a photo and its gain map; a stereo
    camera lists both as disparity images. Rewrites the MP index's entry
    kinds of the MPO at path as a camera writes them, or as kinds says."""
    import struct
    data = bytearray(open(path, "rb").read())
    at = data.index(b"MPF\0") + 4
    order = "<" if data[at:at + 2] == b"II" else ">"
    (ifd,) = struct.unpack(order + "I", data[at + 4:at + 8])
    (count,) = struct.unpack(order + "H", data[at + ifd:at + ifd + 2])
    for k in range(count):
        tag, _, length, offset = struct.unpack(
            order + "HHII", data[at + ifd + 2 + 12 * k:at + ifd + 14 + 12 * k])
        if tag != 0xB002:
            continue
        for entry in range(length // 16):
            place = at + offset + 16 * entry
            kind = MULTI_FRAME_DISPARITY if kinds is None else kinds[entry]
            kind |= REPRESENTATIVE_IMAGE if entry == 0 else 0
            data[place:place + 4] = struct.pack(order + "I", kind)
    open(path, "wb").write(bytes(data))
