#!/usr/bin/env python3
"""Image files for quorrin-cli's format tests, made by general tools, and
what those tools read back from them.

  format_fixtures.py make FOLDER   writes every fixture into FOLDER
  format_fixtures.py fields FILE   one line per place a resolution is read
                                   from, by exiftool or exiv2:
                                   "tool group x_ppm y_ppm"
  format_fixtures.py pixels FILE   a digest of every page's decoded pixels
"""
import hashlib
import json
import os
import struct
import subprocess
import sys

from PIL import Image

INCH = 0.0254


def picture(width=32, height=24, shift=0):
    im = Image.new("RGB", (width, height))
    im.putdata([((x * 8 + shift) % 256, (y * 10) % 256, (x * y) % 256)
                for y in range(height) for x in range(width)])
    return im


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def exiftool(path, *tags):
    run("exiftool", "-q", "-q", "-overwrite_original", *tags, path)


def segment(marker, payload):
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload


def insert_after_app0(path, data):
    with open(path, "rb") as f:
        jpeg = f.read()
    app0_end = 4 + struct.unpack(">H", jpeg[4:6])[0]
    with open(path, "wb") as f:
        f.write(jpeg[:app0_end] + data + jpeg[app0_end:])


def photoshop_record(ppi):
    # Image resource 0x03ED: hRes (16.16 fixed, per inch), hResUnit, widthUnit,
    # vRes, vResUnit, heightUnit.
    info = struct.pack(">IHHIHH", int(ppi * 65536), 1, 1, int(ppi * 65536), 1, 1)
    block = b"8BIM" + struct.pack(">H", 0x03ED) + b"\0\0" + struct.pack(">I", len(info)) + info
    return segment(0xED, b"Photoshop 3.0\0" + block)


def tight_xmp():
    # A packet with no padding: a longer number has no room.
    packet = (
        '<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>'
        '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF '
        'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description '
        'rdf:about="" xmlns:tiff="http://ns.adobe.com/tiff/1.0/" tiff:XResolution="72" '
        'tiff:YResolution="72" tiff:ResolutionUnit="2"/></rdf:RDF></x:xmpmeta>'
        '<?xpacket end="w"?>').encode()
    return segment(0xE1, b"http://ns.adobe.com/xap/1.0/\0" + packet)


def looping_tiff(path):
    # One 1x1 grey image whose IFD names itself as the next one.
    entries = [(256, 3, 1, 1), (257, 3, 1, 1), (258, 3, 1, 8), (259, 3, 1, 1),
               (262, 3, 1, 1), (273, 4, 1, 0), (277, 3, 1, 1), (278, 3, 1, 1),
               (279, 4, 1, 1), (282, 5, 1, 0), (283, 5, 1, 0), (296, 3, 1, 2)]
    ifd_size = 2 + 12 * len(entries) + 4
    rationals = 8 + ifd_size
    pixel = rationals + 16
    out = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 273:
            value = pixel
        elif tag in (282, 283):
            value = rationals + (0 if tag == 282 else 8)
        packed = struct.pack("<H", value) + b"\0\0" if kind == 3 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, kind, count) + packed
    out += struct.pack("<I", 8)
    out += struct.pack("<IIII", 72, 1, 72, 1) + b"\x80"
    with open(path, "wb") as f:
        f.write(out)


def make(folder):
    def at(name):
        return os.path.join(folder, name)

    im = picture()
    exif = Image.Exif()
    exif[282], exif[283], exif[296] = 72.0, 72.0, 2
    im.save(at("jfif.jpg"), dpi=(72, 72), quality=90)
    im.save(at("both.jpg"), dpi=(72, 72), exif=exif, quality=90)
    im.save(at("exif.jpg"), dpi=(72, 72), quality=90)
    exiftool(at("exif.jpg"), "-JFIF:all=", "-EXIF:XResolution=72", "-EXIF:YResolution=72",
             "-EXIF:ResolutionUnit=inches")
    im.save(at("xmp.jpg"), dpi=(72, 72), exif=exif, quality=90)
    exiftool(at("xmp.jpg"), "-XMP-tiff:XResolution=72", "-XMP-tiff:YResolution=72",
             "-XMP-tiff:ResolutionUnit=inches")
    # What a set cut short between its two writes leaves: JFIF new, EXIF old.
    im.save(at("apart.jpg"), dpi=(72, 72), exif=exif, quality=90)
    exiftool(at("apart.jpg"), "-JFIF:XResolution=300", "-JFIF:YResolution=300")
    im.save(at("photoshop.jpg"), dpi=(72, 72), quality=90)
    insert_after_app0(at("photoshop.jpg"), photoshop_record(72))
    im.save(at("picture.ppm"))
    run("cjpeg", "-outfile", at("aspect.jpg"), at("picture.ppm"))
    os.remove(at("picture.ppm"))
    im.save(at("tight-xmp.jpg"), dpi=(72, 72), quality=90)
    insert_after_app0(at("tight-xmp.jpg"), tight_xmp())
    with open(at("both.jpg"), "rb") as f:
        cut = f.read()[:40]
    with open(at("cut.jpg"), "wb") as f:
        f.write(cut)

    im.save(at("little.tif"), dpi=(72, 72))
    run("convert", at("little.tif"), "-density", "72", "-units", "PixelsPerInch", "-endian",
        "MSB", at("big.tif"))
    picture(shift=100).save(at("second.png"))
    run("convert", at("little.tif"), at("second.png"), "-density", "72", "-units",
        "PixelsPerInch", at("pages.tif"))
    os.remove(at("second.png"))
    looping_tiff(at("loop.tif"))

    im.save(at("phys.png"), dpi=(72, 72))
    im.save(at("exif.png"), dpi=(72, 72), exif=exif)
    im.save(at("no-phys.png"))
    with open(at("text.jpg"), "w") as f:
        f.write("not a picture\n")


# Resolution units by number, in metres: JFIF's 1 and 2, TIFF's 2 and 3,
# PNG's 1 (a unit without a length gives no resolution).
JFIF_UNITS = {1: INCH, 2: 0.01}
TIFF_UNITS = {2: INCH, 3: 0.01}


def exiftool_fields(path):
    out = subprocess.run(["exiftool", "-j", "-a", "-G1", "-n", "-XResolution", "-YResolution",
                          "-ResolutionUnit", "-PixelsPerUnitX", "-PixelsPerUnitY",
                          "-PixelUnits", path], check=True, capture_output=True).stdout
    tags = json.loads(out)[0]
    groups = sorted({key.split(":")[0] for key in tags if ":" in key})
    for group in groups:
        def tag(name):
            return tags.get(group + ":" + name)
        if group == "PNG-pHYs":
            metres = 1.0 if tag("PixelUnits") == 1 else None
            x, y = tag("PixelsPerUnitX"), tag("PixelsPerUnitY")
        elif group == "Photoshop":
            metres = INCH
            x, y = tag("XResolution"), tag("YResolution")
        else:
            units = JFIF_UNITS if group == "JFIF" else TIFF_UNITS
            metres = units.get(tag("ResolutionUnit") if tag("ResolutionUnit") is not None else 2)
            x, y = tag("XResolution"), tag("YResolution")
        if x is None or y is None:
            continue
        if metres is None:
            print("exiftool", group, "none", "none")
        else:
            print("exiftool", group, float(x) / metres, float(y) / metres)


def exiv2_fields(path):
    out = subprocess.run(["exiv2", "-q", "-Pkv", path], capture_output=True, text=True).stdout
    groups = {}
    for line in out.splitlines():
        key, _, value = line.partition(" ")
        group, _, name = key.rpartition(".")
        if name in ("XResolution", "YResolution", "ResolutionUnit"):
            groups.setdefault(group, {})[name] = value.strip()
    for group, tags in sorted(groups.items()):
        def number(text):
            top, _, bottom = text.partition("/")
            return float(top) / float(bottom or 1)
        metres = TIFF_UNITS.get(int(tags.get("ResolutionUnit", "2")))
        if "XResolution" not in tags or "YResolution" not in tags:
            continue
        if metres is None:
            print("exiv2", group, "none", "none")
        else:
            print("exiv2", group, number(tags["XResolution"]) / metres,
                  number(tags["YResolution"]) / metres)


def pixels(path):
    digest = hashlib.sha256()
    with Image.open(path) as im:
        for page in range(getattr(im, "n_frames", 1)):
            im.seek(page)
            digest.update(im.mode.encode() + repr(im.size).encode() + im.tobytes())
    print(digest.hexdigest())


if __name__ == "__main__":
    command, target = sys.argv[1], sys.argv[2]
    if command == "make":
        make(target)
    elif command == "fields":
        exiftool_fields(target)
        exiv2_fields(target)
    elif command == "pixels":
        pixels(target)
    else:
        sys.exit("unknown command " + command)
