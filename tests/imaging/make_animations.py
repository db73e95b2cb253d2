#!/usr/bin/python3
"""Writes the animations the frame tests play into the folder named, with
Pillow (and the formats' own encoders, where given, for AVIF and JPEG XL):

  three.{gif,png,webp}   3 frames, red, green, blue, 40 x 30, shown 100, 200
                         and 300 ms, played for ever
  zero.gif               the same with delays of 0, 10 and 20 ms
  once.{gif,png,webp}    the same played once (GIF: no loop extension;
                         APNG and WebP: a loop count of 1)
  twice.gif              a GIF loop count of 1: played twice, as browsers do
  compose.png            an APNG of frames over parts of the canvas with
                         every dispose and blend operation; compose-N.png
                         are Pillow's frames of it, composed
  overlay.png            half-transparent frames laid over a half-transparent
                         canvas; overlay-N.png the canvas after each, as
                         Pillow's alpha_composite makes it
  hidden.png             an APNG whose default picture (white) is no part of
                         its animation
  still.png, still.gif   one picture each: no animation
  three.avif             the three colours as an AVIF sequence at 5 frames a
                         second (avifenc, from a Y4M written here), when
                         avifenc is there
  three.jxl              three.png through cjxl, when cjxl is there

With --screen it writes, for the test on the screen, the same at 400 x 300
with delays of 600, 1200 and 1800 ms: slow.{gif,png,webp}, slow-once.png
(played once), and zero-delay.gif with delays of 0; and still.gif, white.

With --long WIDTH HEIGHT FRAMES PATH it writes one GIF of FRAMES frames of
WIDTH x HEIGHT, 40 ms each, for the memory test.
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import zlib

from PIL import Image, ImageDraw

COLOURS = [(255, 0, 0), (0, 255, 0), (0, 0, 255)]
DELAYS = [100, 200, 300]
SIZE = (40, 30)


def frames():
    return [Image.new("RGB", SIZE, c) for c in COLOURS]


def write_basic(out):
    f = frames()
    f[0].save(os.path.join(out, "three.gif"), save_all=True, append_images=f[1:],
              duration=DELAYS, loop=0)
    # Pillow writes no delay at all for 0: the delays of three.gif set to
    # 0, 10 and 20 ms in place.
    with open(os.path.join(out, "three.gif"), "rb") as three:
        gif = bytearray(three.read())
    at = gif.find(b"\x21\xf9\x04")
    hundredths = 0
    while at >= 0:
        gif[at + 4:at + 6] = bytes([hundredths, 0])
        hundredths += 1
        at = gif.find(b"\x21\xf9\x04", at + 8)
    with open(os.path.join(out, "zero.gif"), "wb") as zero:
        zero.write(gif)
    f[0].save(os.path.join(out, "once.gif"), save_all=True, append_images=f[1:],
              duration=DELAYS)
    f[0].save(os.path.join(out, "twice.gif"), save_all=True, append_images=f[1:],
              duration=DELAYS, loop=1)
    for name, loop in (("three", 0), ("once", 1)):
        f[0].save(os.path.join(out, name + ".png"), save_all=True, append_images=f[1:],
                  duration=DELAYS, loop=loop)
        f[0].save(os.path.join(out, name + ".webp"), save_all=True, append_images=f[1:],
                  duration=DELAYS, loop=loop, lossless=True)
    f[0].save(os.path.join(out, "still.png"))
    f[0].save(os.path.join(out, "still.gif"))


def write_compose(out):
    """Frames that exercise each operation: a canvas with a transparent
    hole and a half-transparent corner, a patch blended over it, one that
    replaces its area, disposals to the background and to the previous
    state. Pillow's reader lays a frame over the canvas by pasting it
    through its own alpha, which is the rules' OVER only where that alpha is
    0 or 255: the frames blended OVER keep to those (overlay.png has the
    rest)."""
    w, h = 32, 24
    base = Image.new("RGBA", (w, h), (30, 60, 90, 255))
    ImageDraw.Draw(base).rectangle((0, 0, 15, 11), fill=(200, 100, 50, 128))
    ImageDraw.Draw(base).rectangle((20, 14, 27, 21), fill=(0, 0, 0, 0))
    # Pillow writes each frame as its difference to the canvas before it,
    # in the area that changed; their dispose and blend operations decide
    # how they are laid down.
    second = base.copy()
    ImageDraw.Draw(second).rectangle((18, 4, 29, 18), fill=(0, 255, 0, 255))
    third = base.copy()
    ImageDraw.Draw(third).ellipse((16, 12, 31, 23), fill=(255, 255, 0, 255))
    fourth = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    ImageDraw.Draw(fourth).rectangle((10, 10, 20, 20), fill=(255, 0, 255, 160))
    fifth = fourth.copy()
    ImageDraw.Draw(fifth).rectangle((2, 2, 6, 6), fill=(0, 0, 255, 255))
    images = [base, second, third, fourth, fifth]
    path = os.path.join(out, "compose.png")
    images[0].save(path, save_all=True, append_images=images[1:], duration=50, loop=0,
                   disposal=[0, 2, 1, 0, 2], blend=[0, 1, 1, 0, 1])
    with Image.open(path) as shown:
        for i in range(shown.n_frames):
            shown.seek(i)
            shown.convert("RGBA").save(os.path.join(out, "compose-%d.png" % i))


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def write_overlay(out):
    """An APNG written here chunk by chunk: half-transparent patches laid
    OVER a half-transparent canvas, and the canvas after each frame as
    Pillow's alpha_composite makes it (the rules' OVER), in overlay-N.png."""
    w, h = 24, 16
    # (x, y, picture, dispose, blend)
    base = Image.new("RGBA", (w, h), (40, 80, 120, 100))
    ImageDraw.Draw(base).rectangle((12, 0, 23, 15), fill=(250, 250, 250, 255))
    patch = Image.new("RGBA", (10, 8), (255, 0, 0, 77))
    ImageDraw.Draw(patch).rectangle((5, 0, 9, 7), fill=(0, 0, 255, 200))
    small = Image.new("RGBA", (6, 6), (0, 200, 0, 150))
    frames = [(0, 0, base, 0, 0), (8, 4, patch, 2, 1), (3, 9, small, 0, 1), (14, 2, patch, 1, 1)]
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"acTL", struct.pack(">II", len(frames), 0))
    sequence = 0
    canvas = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    for i, (x, y, picture, dispose, blend) in enumerate(frames):
        png += chunk(b"fcTL", struct.pack(">IIIIIHHBB", sequence, picture.width,
                                           picture.height, x, y, 50, 1000, dispose, blend))
        sequence += 1
        rows = b"".join(b"\0" + picture.tobytes()[r * picture.width * 4:
                                                  (r + 1) * picture.width * 4]
                        for r in range(picture.height))
        data = zlib.compress(rows)
        if i == 0:
            png += chunk(b"IDAT", data)
        else:
            png += chunk(b"fdAT", struct.pack(">I", sequence) + data)
            sequence += 1
        box = (x, y, x + picture.width, y + picture.height)
        before = canvas.copy()
        if blend == 0:
            canvas.paste(picture, box)
        else:
            canvas.paste(Image.alpha_composite(canvas.crop(box), picture), box)
        canvas.save(os.path.join(out, "overlay-%d.png" % i))
        if dispose == 1:
            canvas.paste(Image.new("RGBA", picture.size, (0, 0, 0, 0)), box)
        elif dispose == 2:
            canvas = before
    png += chunk(b"IEND", b"")
    with open(os.path.join(out, "overlay.png"), "wb") as f:
        f.write(png)


def write_hidden(out):
    f = frames()
    white = Image.new("RGB", SIZE, (255, 255, 255))
    white.save(os.path.join(out, "hidden.png"), save_all=True, append_images=f,
               duration=DELAYS, loop=0, default_image=True)


def write_y4m(path, images, fps):
    w, h = images[0].size
    with open(path, "wb") as y4m:
        y4m.write(b"YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C444 XCOLORRANGE=FULL\n" % (w, h, fps))
        for image in images:
            y, cb, cr = image.convert("YCbCr").split()
            y4m.write(b"FRAME\n" + y.tobytes() + cb.tobytes() + cr.tobytes())


def write_encoded(out):
    if shutil.which("avifenc"):
        y4m = os.path.join(out, "three.y4m")
        write_y4m(y4m, frames(), 5)
        # Pillow's YCbCr: BT.601, full range.
        subprocess.run(["avifenc", "--min", "0", "--max", "0", "-s", "10", "-r", "full",
                        "--cicp", "1/13/6", y4m, os.path.join(out, "three.avif")],
                       check=True, stdout=subprocess.DEVNULL)
    if shutil.which("cjxl"):
        subprocess.run(["cjxl", "-d", "0", os.path.join(out, "three.png"),
                        os.path.join(out, "three.jxl")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def gif_blocks(data):
    """The header (up to the first frame) and each frame's blocks (its
    graphic control extension, descriptor, colours and data) of a GIF."""
    pos = 13
    if data[10] & 0x80:
        pos += 3 << ((data[10] & 7) + 1)
    header_end = None
    frames = []
    start = None

    def sub_blocks(at):
        while data[at]:
            at += data[at] + 1
        return at + 1
    while data[pos] != 0x3B:
        if data[pos] == 0x21:
            if data[pos + 1] == 0xF9:
                start = pos
                if header_end is None:
                    header_end = pos
            pos = sub_blocks(pos + 2)
        else:
            flags = data[pos + 9]
            pos += 10
            if flags & 0x80:
                pos += 3 << ((flags & 7) + 1)
            pos = sub_blocks(pos + 1)
            frames.append(data[start:pos])
    return data[:header_end], frames


def write_long(width, height, count, path):
    """Pillow holds every frame it writes, so the long GIF is made of the
    blocks of a short one, repeated: a full frame, then a stripe over it."""
    images = []
    for i in range(2):
        image = Image.new("P", (width, height), 0)
        image.putpalette([0, 0, 0, 255, 255, 255, 255, 0, 0] + [0] * 759)
        draw = ImageDraw.Draw(image)
        for y in range(0, height, 64):
            draw.rectangle((0, y + 32 * i, width - 1, y + 32 * i + 15), fill=1 + i)
        images.append(image)
    short = io.BytesIO()
    images[0].save(short, "GIF", save_all=True, append_images=images[1:], duration=40, loop=0,
                   optimize=False)
    header, frames = gif_blocks(short.getvalue())
    with open(path, "wb") as f:
        f.write(header)
        for i in range(count):
            f.write(frames[i % 2])
        f.write(b"\x3b")


def write_screen(out):
    global SIZE, DELAYS
    SIZE, DELAYS = (400, 300), [600, 1200, 1800]
    f = frames()
    for ext in ("gif", "png", "webp"):
        f[0].save(os.path.join(out, "slow." + ext), save_all=True, append_images=f[1:],
                  duration=DELAYS, loop=0, **({"lossless": True} if ext == "webp" else {}))
    f[0].save(os.path.join(out, "slow-once.png"), save_all=True, append_images=f[1:],
              duration=DELAYS, loop=1)
    with open(os.path.join(out, "slow.gif"), "rb") as slow:
        gif = bytearray(slow.read())
    at = gif.find(b"\x21\xf9\x04")
    while at >= 0:
        gif[at + 4:at + 6] = b"\0\0"
        at = gif.find(b"\x21\xf9\x04", at + 8)
    with open(os.path.join(out, "zero-delay.gif"), "wb") as zero:
        zero.write(gif)
    Image.new("RGB", SIZE, (255, 255, 255)).save(os.path.join(out, "still.gif"))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--screen":
        os.makedirs(sys.argv[2], exist_ok=True)
        write_screen(sys.argv[2])
        return
    if len(sys.argv) == 6 and sys.argv[1] == "--long":
        write_long(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_basic(out)
    write_compose(out)
    write_overlay(out)
    write_hidden(out)
    write_encoded(out)


if __name__ == "__main__":
    main()
