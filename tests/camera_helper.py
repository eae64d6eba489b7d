"""Pillow as an outside writer and reader of camera formats, for the tests.

    camera_helper.py png SRC DST MODE [interlace]   SRC as a PNG in Pillow's MODE
    camera_helper.py jpeg SRC DST MODE QUALITY      SRC as a JPEG in MODE (RGB, L)
    camera_helper.py mpo LEFT RIGHT DST             an MPO of two views
    camera_helper.py frames MPO DST0 DST1           the MPO's two views as raw PPM
    camera_helper.py dump SRC DST                   Pillow's pixels of SRC as raw PPM
                                                    (8-bit, or 16-bit for 16-bit modes)
"""
import sys

from PIL import Image

from pillow_helper import dump_image as dump


def main(command, *args):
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
    elif command == "mpo":
        left, right, dst = args
        Image.open(left).save(dst, "MPO", save_all=True, append_images=[Image.open(right)])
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
