"""Pillow as the outside writer and reader of metadata for the tests.

    metadata_helper.py exif-jpeg SRC DST ORIENTATION
        SRC as a JPEG whose EXIF has a camera, dates, ORIENTATION, the pixel
        size, a GPS position, and an sRGB ICC profile
    metadata_helper.py exif-mpo LEFT RIGHT DST
        an MPO of the two views, the first with the same EXIF (orientation 1)
        and profile
    metadata_helper.py tags FILE
        what Pillow reads of FILE, a line each: size, orientation, make,
        model, original (DateTimeOriginal), pixel_x, pixel_y, gps (how many
        GPS tags), icc (the profile's length), sampling (JPEG: 0 for 4:4:4,
        2 for 4:2:0)
"""
import sys

from PIL import Image, ImageCms, JpegImagePlugin

from pillow_helper import mark_as_stereo_camera

GPS_POSITION = {1: "N", 2: (52.0, 30.0, 7.0), 3: "E", 4: (13.0, 24.0, 11.0)}


def camera_exif(orientation, width, height):
    exif = Image.Exif()
    exif[0x010F] = "Testmaker"
    exif[0x0110] = "Stereo 1"
    exif[0x0112] = orientation
    exif[0x0132] = "2026:12:18 10:00:00"
    exif[0x8769] = {0x9003: "2026:12:18 09:59:58", 0xA002: width, 0xA003: height}
    exif[0x8825] = GPS_POSITION
    return exif.tobytes()


def srgb_profile():
    return ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()


def main(command, *args):
    if command == "exif-jpeg":
        src, dst, orientation = args
        image = Image.open(src).convert("RGB")
        image.save(dst, "JPEG", quality=95,
                   exif=camera_exif(int(orientation), image.width, image.height),
                   icc_profile=srgb_profile())
    elif command == "exif-mpo":
        left, right, dst = args
        first = Image.open(left).convert("RGB")
        first.save(dst, "MPO", save_all=True, append_images=[Image.open(right).convert("RGB")],
                   exif=camera_exif(1, first.width, first.height), icc_profile=srgb_profile(),
                   quality=95)
        mark_as_stereo_camera(dst)
    elif command == "tags":
        image = Image.open(args[0])
        exif = image.getexif()
        inner = exif.get_ifd(0x8769)
        print("size=%dx%d" % image.size)
        print("orientation=%s" % exif.get(0x0112, ""))
        print("make=%s" % exif.get(0x010F, ""))
        print("model=%s" % exif.get(0x0110, ""))
        print("original=%s" % inner.get(0x9003, ""))
        print("pixel_x=%s" % inner.get(0xA002, ""))
        print("pixel_y=%s" % inner.get(0xA003, ""))
        print("gps=%d" % len(exif.get_ifd(0x8825)))
        print("icc=%d" % len(image.info.get("icc_profile") or b""))
        if image.format == "JPEG":
            print("sampling=%d" % JpegImagePlugin.get_sampling(image))


if __name__ == "__main__":
    main(*sys.argv[1:])
