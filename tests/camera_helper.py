"""Pillow as an outside writer and reader of camera formats, for the tests.

    camera_helper.py png SRC DST MODE [interlace]   SRC as a PNG in Pillow's MODE
    camera_helper.py jpeg SRC DST MODE QUALITY      SRC as a JPEG in MODE (RGB, L)
    camera_helper.py mpo LEFT RIGHT DST             an MPO of two views, as a stereo
                                                    camera lists them (disparity images)
    camera_helper.py mpo-as-pillow LEFT RIGHT DST   as Pillow lists them: a primary
                                                    image and an undefined one (a gain map)
    camera_helper.py mpo-kinds K1,K2 LEFT RIGHT DST the MP entries' kinds given, in hex
    camera_helper.py mpo-second MPO DST             the MPO's second JPEG alone (its MP
                                                    attributes but no index)
    camera_helper.py frames MPO DST0 DST1           the MPO's two views as raw PPM
    camera_helper.py dump SRC DST                   Pillow's pixels of SRC as raw PPM
                                                    (8-bit, or 16-bit for 16-bit modes)
    camera_helper.py damaged-png KIND DST           a 4x3 PNG made by hand, whole (good)
                                                    or with one fault (see DAMAGE)
"""
import struct
import sys
import zlib


def chunk(kind, data, crc=None):
    crc = zlib.crc32(kind + data) if crc is None else crc
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc & 0xFFFFFFFF)


def hand_made_png(kind):
    """A 4x3 RGB (or palette) PNG, whole or with the fault kind names."""
    width, height = (40000, 40000) if kind == "huge-interlaced" else (4, 3)
    if kind == "huge-interlaced":
        # Only the header matters: the picture is refused before its data.
        header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 1)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(b"\x00" * 1000)) + chunk(b"IEND", b""))
    rows = height + 2 if kind == "more-rows" else height
    if kind == "palette-index":
        header = struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0)
        raw = b"".join(b"\x00" + bytes([0, 1, 5, 1]) for _ in range(rows))
        palette = chunk(b"PLTE", b"\xff\x00\x00\x00\xff\x00")
    else:
        header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
        raw = b"".join(b"\x00" + bytes(range(12 * y, 12 * y + 12)) for y in range(rows))
        palette = b""
    data = zlib.compress(raw) + (b"more bytes after the stream" if kind == "extra-data" else b"")
    image = chunk(b"IDAT", data, 0x12345678 if kind == "bad-crc" else None)
    whole = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + palette + image + chunk(b"IEND", b"")
    if kind == "cut-after-data":
        return whole[: len(whole) - 12 - 4]  # no CRC of the last IDAT, no IEND
    if kind == "cut-in-iend":
        return whole[:-2]
    return whole


def main(command, *args):
    if command == "damaged-png":
        with open(args[1], "wb") as out:
            out.write(hand_made_png(args[0]))
        return
    from PIL import Image

    from pillow_helper import dump_image as dump, mark_as_stereo_camera


    if command == "png":
        src, dst, mode = args[:3]
        image = Image.open(src)
        if mode == "I;16":
            image = image.convert("L").point(lambda v: v * 257, "I").convert("I;16")
        else:
            image = image.convert(mode)
        image.save(dst, "PNG", interlace=len(args) > 3)
    elif command == "jpeg":
        src, dst, mode, quality = args
        Image.open(src).convert(mode).save(dst, "JPEG", quality=int(quality))
    elif command in ("mpo", "mpo-as-pillow"):
        left, right, dst = args
        Image.open(left).save(dst, "MPO", save_all=True, append_images=[Image.open(right)])
        if command == "mpo":
            mark_as_stereo_camera(dst)
    elif command == "mpo-kinds":
        kinds, left, right, dst = args
        Image.open(left).save(dst, "MPO", save_all=True, append_images=[Image.open(right)])
        mark_as_stereo_camera(dst, [int(kind, 16) for kind in kinds.split(",")])
    elif command == "mpo-second":
        mpo, dst = args
        offset = Image.open(mpo)._MpoImageFile__mpoffsets[1]
        open(dst, "wb").write(open(mpo, "rb").read()[offset:])
    elif command == "frames":
        mpo, first, second = args
        image = Image.open(mpo)
        for frame, dst in enumerate((first, second)):
            image.seek(frame)
            dump(image.convert("RGB"), dst)
    else:
        dump(Image.open(args[0]), args[1])


if __name__ == "__main__":
    main(*sys.argv[1:])
