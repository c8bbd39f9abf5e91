#!/usr/bin/env python3
"""Draws the launcher's built-in pictures.

Writes resources/images/*.png: the default skin and cloak (64 x 32) and the five server previews (79 x 54).
The build compiles every PNG of that folder into the core, named after its file in capitals
("default_skin.png" is "DEFAULT_SKIN"). Run it again after changing a drawing:

    python3 resources/make_images.py

Only the standard library: PNG is written with zlib and struct. The output is deterministic, so running
it twice gives the same files.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGES = os.path.join(HERE, "images")

CLEAR = (0, 0, 0, 0)


def rgb(text, alpha=255):
    text = text.lstrip("#")
    return (int(text[0:2], 16), int(text[2:4], 16), int(text[4:6], 16), alpha)


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(4))


def shade(colour, amount):
    """Lighter for amount > 0, darker for amount < 0 (-1..1)."""
    target = (255, 255, 255, colour[3]) if amount > 0 else (0, 0, 0, colour[3])
    return mix(colour, target, abs(amount))


class Noise:
    """A small linear congruential generator: the same speckles on every run."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state >> 8

    def unit(self):
        return (self.next() & 0xFFFF) / 65535.0


class Canvas:
    def __init__(self, width, height, fill=CLEAR):
        self.width = width
        self.height = height
        self.pixels = [[fill] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            if colour[3] == 255 or self.pixels[y][x][3] == 0:
                self.pixels[y][x] = colour
            else:
                alpha = colour[3] / 255.0
                under = self.pixels[y][x]
                self.pixels[y][x] = tuple(int(round(under[i] * (1 - alpha) + colour[i] * alpha)) for i in range(3)) + (
                    max(under[3], colour[3]),)

    def get(self, x, y):
        return self.pixels[y][x]

    def rect(self, x, y, w, h, colour):
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                self.put(xx, yy, colour)

    def textured(self, x, y, w, h, colour, noise, spread=0.12):
        """A rectangle whose pixels vary a little in brightness, like a painted block face."""
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                self.put(xx, yy, shade(colour, (noise.unit() - 0.5) * 2 * spread))

    def vertical_gradient(self, x, y, w, h, top, bottom):
        for yy in range(y, y + h):
            t = (yy - y) / max(1, h - 1)
            for xx in range(x, x + w):
                self.put(xx, yy, mix(top, bottom, t))

    def disc(self, cx, cy, radius, colour):
        for yy in range(int(cy - radius) - 1, int(cy + radius) + 2):
            for xx in range(int(cx - radius) - 1, int(cx + radius) + 2):
                if (xx - cx) ** 2 + (yy - cy) ** 2 <= radius * radius:
                    self.put(xx, yy, colour)

    def line(self, x0, y0, x1, y1, colour):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            self.put(int(round(x0 + (x1 - x0) * i / steps)), int(round(y0 + (y1 - y0) * i / steps)), colour)

    def frame(self, colour):
        for x in range(self.width):
            self.put(x, 0, colour)
            self.put(x, self.height - 1, colour)
        for y in range(self.height):
            self.put(0, y, colour)
            self.put(self.width - 1, y, colour)

    def png(self):
        raw = bytearray()
        for row in self.pixels:
            raw.append(0)  # filter: none
            for pixel in row:
                raw.extend(pixel)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
                chunk(b"IEND", b""))


# ---------------------------------------------------------------------------------------------------------
# Player textures. The 64 x 32 layout of a player skin: every body part is a box whose six faces lie in
# the texture as top, bottom (first row) and right, front, left, back (second row).

def box_faces(u, v, w, h, d):
    """Rectangles (x, y, width, height) of a box of width w, height h and depth d placed at (u, v)."""
    return {
        "top": (u + d, v, w, d),
        "bottom": (u + d + w, v, w, d),
        "right": (u, v + d, d, h),
        "front": (u + d, v + d, w, h),
        "left": (u + d + w, v + d, d, h),
        "back": (u + d + w + d, v + d, w, h),
    }


HEAD = box_faces(0, 0, 8, 8, 8)
HAT = box_faces(32, 0, 8, 8, 8)
LEG = box_faces(0, 16, 4, 12, 4)
BODY = box_faces(16, 16, 8, 12, 4)
ARM = box_faces(40, 16, 4, 12, 4)


def paint_box(canvas, faces, colour, noise, spread=0.08):
    for name, (x, y, w, h) in faces.items():
        amount = {"top": 0.12, "bottom": -0.2, "front": 0.0, "back": -0.08, "right": -0.05, "left": -0.05}[name]
        canvas.textured(x, y, w, h, shade(colour, amount), noise, spread)


def draw_skin():
    """The default player: a wanderer with copper hair, a teal tunic with a belt, and grey boots."""
    canvas = Canvas(64, 32)
    noise = Noise(0x5EED01)
    skin = rgb("e0a07a")
    hair = rgb("a8502a")
    tunic = rgb("2f8f83")
    trim = rgb("e3c25a")
    trousers = rgb("5a4636")
    boots = rgb("45474d")

    # Head: skin all round, hair on top, at the back and down the sides.
    paint_box(canvas, HEAD, skin, noise, 0.05)
    x, y, w, h = HEAD["top"]
    canvas.textured(x, y, w, h, hair, noise, 0.15)
    x, y, w, h = HEAD["back"]
    canvas.textured(x, y, w, h, shade(hair, -0.05), noise, 0.15)
    for side in ("right", "left"):  # the back edge of a side face is its outer edge in the layout
        x, y, w, h = HEAD[side]
        canvas.textured(x, y, w, 3, hair, noise, 0.15)
        canvas.textured(x + (0 if side == "right" else w - 4), y + 3, 4, 3, hair, noise, 0.15)
    fx, fy, _, _ = HEAD["front"]
    canvas.textured(fx, fy, 8, 2, hair, noise, 0.15)  # fringe
    canvas.put(fx, fy + 2, hair)
    canvas.put(fx + 7, fy + 2, hair)
    for white, iris in ((1, 2), (6, 5)):  # eyes: the white outside, the iris towards the nose
        canvas.put(fx + white, fy + 4, rgb("f4f4f4"))
        canvas.put(fx + iris, fy + 4, rgb("3b6fb6"))
    canvas.put(fx + 3, fy + 5, shade(skin, -0.15))  # nose
    canvas.put(fx + 4, fy + 5, shade(skin, -0.15))
    canvas.rect(fx + 3, fy + 6, 2, 1, rgb("9a4a3a"))  # mouth
    canvas.rect(fx + 2, fy + 3, 1, 1, shade(hair, -0.2))  # brows
    canvas.rect(fx + 5, fy + 3, 1, 1, shade(hair, -0.2))

    # Hat layer: only a headband, the rest stays transparent so the head shows through.
    for name in ("right", "front", "left", "back"):
        x, y, w, h = HAT[name]
        canvas.rect(x, y + 1, w, 1, trim)

    # Body: the tunic with a belt and a V-neck.
    paint_box(canvas, BODY, tunic, noise)
    for name in ("right", "front", "left", "back"):
        x, y, w, h = BODY[name]
        canvas.textured(x, y + 8, w, 1, rgb("3a2a1e"), noise, 0.1)  # belt
        canvas.rect(x, y + 11, w, 1, shade(tunic, -0.25))  # hem
    bx, by, _, _ = BODY["front"]
    canvas.rect(bx + 3, by, 2, 2, skin)
    canvas.put(bx + 3, by + 2, shade(tunic, -0.2))
    canvas.put(bx + 4, by + 2, shade(tunic, -0.2))
    canvas.rect(bx + 3, by + 8, 2, 1, trim)  # buckle

    # Arm: tunic sleeve, bare forearm, hand.
    paint_box(canvas, ARM, skin, noise, 0.05)
    for name in ("right", "front", "left", "back"):
        x, y, w, h = ARM[name]
        canvas.textured(x, y, w, 5, tunic, noise)
        canvas.rect(x, y + 5, w, 1, trim)
    x, y, w, h = ARM["top"]
    canvas.textured(x, y, w, h, shade(tunic, 0.12), noise)

    # Leg: trousers and boots.
    paint_box(canvas, LEG, trousers, noise)
    for name in ("right", "front", "left", "back"):
        x, y, w, h = LEG[name]
        canvas.textured(x, y + 8, w, 4, boots, noise, 0.1)
        canvas.rect(x, y + 8, w, 1, shade(boots, 0.25))
    x, y, w, h = LEG["bottom"]
    canvas.textured(x, y, w, h, shade(boots, -0.3), noise)
    return canvas


def draw_cloak():
    """The default cloak: deep violet with a golden border and a silver star; 10 x 16 per side."""
    canvas = Canvas(64, 32)
    noise = Noise(0xC10A4)
    cloth = rgb("3c2a6e")
    lining = rgb("6b1f2a")
    gold = rgb("d9b44a")
    # Top, bottom, sides, outer face (towards the viewer's back) and inner face.
    canvas.textured(1, 0, 10, 1, shade(cloth, 0.1), noise)
    canvas.textured(11, 0, 10, 1, shade(cloth, -0.2), noise)
    canvas.textured(0, 1, 1, 16, shade(cloth, -0.1), noise)
    canvas.textured(11, 1, 1, 16, shade(cloth, -0.1), noise)
    canvas.textured(1, 1, 10, 16, lining, noise, 0.06)  # the side that faces the player's back
    canvas.textured(12, 1, 10, 16, cloth, noise, 0.06)  # the side that is seen from behind
    for x in range(12, 22):
        canvas.put(x, 16, gold)
        canvas.put(x, 1, shade(gold, -0.2))
    for y in range(1, 17):
        canvas.put(12, y, gold)
        canvas.put(21, y, gold)
    # A four-pointed star in the middle of the outer face.
    cx, cy = 16.5, 8.5
    silver = rgb("dfe6ee")
    for y in range(2, 16):
        for x in range(13, 21):
            dx, dy = abs(x + 0.5 - cx - 0.5), abs(y + 0.5 - cy - 0.5)
            if dx * dy < 0.9 and dx + dy < 4.2:
                canvas.put(x, y, silver)
    canvas.put(16, 8, rgb("ffffff"))
    canvas.put(17, 9, rgb("ffffff"))
    return canvas


# ---------------------------------------------------------------------------------------------------------
# Server previews, 79 x 54: one small scene per kind of server.

W, H = 79, 54


def ground_line(x, base, amplitude, period, phase=0.0):
    import math
    return int(round(base + amplitude * math.sin((x + phase) * 2 * math.pi / period)))


def draw_tree(canvas, x, ground, noise, trunk=rgb("6b4a2b"), leaves=rgb("3f8f3a"), height=6):
    canvas.rect(x, ground - height, 1, height, trunk)
    canvas.rect(x - 2, ground - height - 3, 5, 3, leaves)
    canvas.rect(x - 1, ground - height - 5, 3, 2, shade(leaves, 0.1))
    for _ in range(4):
        canvas.put(x - 2 + int(noise.unit() * 5), ground - height - 3 + int(noise.unit() * 3), shade(leaves, -0.2))


def preview_classic():
    canvas = Canvas(W, H)
    noise = Noise(101)
    canvas.vertical_gradient(0, 0, W, H, rgb("6fb6f0"), rgb("cfe9fb"))
    canvas.disc(62, 11, 5, rgb("fff2a8"))
    canvas.disc(62, 11, 3.5, rgb("ffe066"))
    for cx, cy in ((14, 10), (20, 9), (26, 11), (40, 16), (45, 15)):  # clouds
        canvas.disc(cx, cy, 3, rgb("ffffff", 230))
    for x in range(W):  # far hills
        top = ground_line(x, 32, 4, 37, 5)
        canvas.rect(x, top, 1, H - top, rgb("6a9f5a"))
    for x in range(W):  # near ground: grass over dirt and stone
        top = ground_line(x, 40, 2, 23)
        canvas.rect(x, top, 1, 2, shade(rgb("5cb84a"), (noise.unit() - 0.5) * 0.2))
        canvas.textured(x, top + 2, 1, 7, rgb("8a5a36"), noise, 0.12)
        canvas.textured(x, top + 9, 1, H - top - 9, rgb("7d7d80"), noise, 0.15)
    for x in (9, 30, 55, 70):
        draw_tree(canvas, x, ground_line(x, 40, 2, 23), noise)
    canvas.rect(38, 33, 9, 6, rgb("b08552"))  # a small house
    canvas.rect(37, 31, 11, 2, rgb("8f3b2e"))
    canvas.rect(39, 29, 7, 2, rgb("8f3b2e"))
    canvas.rect(41, 35, 2, 4, rgb("4d3520"))
    canvas.rect(44, 34, 2, 2, rgb("9fd3f0"))
    canvas.frame(rgb("2d4a2a"))
    return canvas


def preview_industrial():
    canvas = Canvas(W, H)
    noise = Noise(202)
    canvas.vertical_gradient(0, 0, W, H, rgb("d98a4a"), rgb("7a7a82"))
    for x in range(W):  # smog band
        canvas.put(x, 18 + int(noise.unit() * 2), rgb("a0a0a0", 120))
    canvas.textured(0, 44, W, H - 44, rgb("4a4a4f"), noise, 0.15)
    canvas.textured(6, 24, 30, 20, rgb("8c8f96"), noise, 0.08)  # factory hall
    for i in range(5):  # saw-tooth roof
        for step in range(6):
            canvas.rect(6 + i * 6, 24 - step, 6 - step, 1, rgb("6d7078"))
    for i in range(4):
        canvas.rect(9 + i * 7, 30, 4, 4, rgb("ffcf5a"))  # lit windows
        canvas.rect(9 + i * 7, 36, 4, 4, rgb("ffb347"))
    canvas.rect(38, 8, 5, 36, rgb("9a5a40"))  # chimneys
    canvas.rect(46, 14, 4, 30, rgb("9a5a40"))
    for y in range(8, 44, 4):
        canvas.rect(38, y, 5, 1, rgb("7a4430"))
    for i, (cx, cy, r) in enumerate(((40, 5, 3), (43, 2, 3.5), (48, 10, 2.5), (51, 6, 3))):
        canvas.disc(cx, cy, r, rgb("c8c8c8", 200 - i * 20))
    canvas.textured(54, 28, 20, 16, rgb("5d6a75"), noise, 0.08)  # tank and pipes
    canvas.disc(64, 28, 10, rgb("6f7f8c"))
    canvas.rect(54, 28, 21, 16, rgb("5d6a75"))
    canvas.rect(36, 40, 40, 2, rgb("b0b4ba"))
    canvas.rect(52, 32, 2, 8, rgb("b0b4ba"))
    for x in range(56, 74, 4):  # warning stripes
        canvas.rect(x, 42, 2, 2, rgb("f2c230"))
    canvas.frame(rgb("3a3230"))
    return canvas


def preview_magic():
    canvas = Canvas(W, H)
    noise = Noise(303)
    canvas.vertical_gradient(0, 0, W, H, rgb("1b0f3d"), rgb("5a2a7a"))
    for _ in range(40):  # stars
        canvas.put(int(noise.unit() * W), int(noise.unit() * 34), rgb("ffffff", 140 + int(noise.unit() * 115)))
    canvas.disc(14, 11, 6, rgb("f1eaff"))  # crescent moon
    canvas.disc(17, 9, 6, rgb("2a1650"))
    for x in range(W):
        top = ground_line(x, 44, 2, 31)
        canvas.textured(x, top, 1, H - top, rgb("2e3d52"), noise, 0.15)
    canvas.textured(34, 14, 11, 31, rgb("6e6a86"), noise, 0.1)  # the tower
    for step in range(9):
        canvas.rect(33 + step, 13 - step, 13 - 2 * step, 1, rgb("7a3fb0"))
    canvas.rect(38, 22, 3, 4, rgb("ffd36e"))
    canvas.rect(38, 32, 3, 4, rgb("ffd36e"))
    canvas.put(39, 3, rgb("ffe9a8"))
    for cx, cy, colour in ((58, 38, "7af0ff"), (66, 40, "c77dff"), (22, 40, "7dffb2")):  # crystals
        c = rgb(colour)
        for row in range(8):
            half = row // 2
            canvas.rect(cx - half, cy - 8 + row, 2 * half + 1, 1, shade(c, -0.05 * row))
        canvas.put(cx, cy - 7, rgb("ffffff"))
    for i in range(12):  # sparks rising from the crystals
        canvas.put(56 + int(noise.unit() * 14), 18 + int(noise.unit() * 16), rgb("e0b0ff", 200))
    canvas.frame(rgb("140a2a"))
    return canvas


def preview_minigames():
    canvas = Canvas(W, H)
    noise = Noise(404)
    canvas.vertical_gradient(0, 0, W, H, rgb("3aa0ff"), rgb("a8dcff"))
    colours = [rgb("e84a4a"), rgb("f2c230"), rgb("4ac26b"), rgb("3a6fe8"), rgb("b35ae8"), rgb("f28a30")]
    tile = 7
    for row in range(4):  # a chequered arena floor in perspective-free rows
        for col in range(12):
            colour = colours[(row * 5 + col * 7) % len(colours)]
            canvas.textured(col * tile - (row % 2) * 3, 26 + row * 7, tile, 7, colour, noise, 0.1)
    for col in range(0, W, 2):
        canvas.put(col, 26, rgb("ffffff"))
    canvas.disc(39, 13, 9, rgb("ffffff"))  # a target
    canvas.disc(39, 13, 7, rgb("e84a4a"))
    canvas.disc(39, 13, 5, rgb("ffffff"))
    canvas.disc(39, 13, 3, rgb("e84a4a"))
    canvas.disc(39, 13, 1, rgb("ffffff"))
    canvas.line(52, 4, 41, 12, rgb("6b4a2b"))  # an arrow in it
    canvas.rect(51, 3, 3, 1, rgb("f4f4f4"))
    canvas.rect(52, 5, 3, 1, rgb("f4f4f4"))
    for x, colour in ((10, "f2c230"), (64, "e84a4a")):  # two flags
        canvas.rect(x, 8, 1, 18, rgb("4d4d4d"))
        canvas.rect(x + 1, 8, 6, 4, rgb(colour))
    canvas.frame(rgb("1e3a6e"))
    return canvas


def preview_skyblock():
    canvas = Canvas(W, H)
    noise = Noise(505)
    canvas.vertical_gradient(0, 0, W, H, rgb("4a9ee8"), rgb("d6f0ff"))
    for cx, cy in ((8, 40), (14, 42), (64, 8), (70, 9), (60, 44), (67, 46)):
        canvas.disc(cx, cy, 3.5, rgb("ffffff", 220))
    # The island: a grass top over dirt that narrows downwards, like a floating chunk of land.
    top = 30
    for row in range(14):
        half = 18 - row * 1.3
        if half < 1:
            break
        x0, x1 = int(38 - half), int(38 + half)
        colour = rgb("5cb84a") if row == 0 else (rgb("8a5a36") if row < 6 else rgb("7d7d80"))
        canvas.textured(x0, top + row, x1 - x0 + 1, 1, colour, noise, 0.14)
    canvas.rect(20, top, 37, 1, rgb("6fd05a"))
    draw_tree(canvas, 30, top, noise, height=9)
    canvas.rect(45, top - 3, 3, 3, rgb("a0702f"))  # a chest
    canvas.rect(45, top - 2, 3, 1, rgb("5a3a1a"))
    canvas.put(46, top - 2, rgb("e3c25a"))
    canvas.rect(50, top - 4, 1, 4, rgb("d0d0d0"))  # a water source flowing over the edge
    for y in range(top, top + 16):
        canvas.put(57 - (y - top) // 6, y, rgb("3a7ee8", 210))
    canvas.frame(rgb("1f4f7a"))
    return canvas


IMAGES_TO_DRAW = [
    ("default_skin.png", draw_skin),
    ("default_cloak.png", draw_cloak),
    ("preview_classic.png", preview_classic),
    ("preview_industrial.png", preview_industrial),
    ("preview_magic.png", preview_magic),
    ("preview_minigames.png", preview_minigames),
    ("preview_skyblock.png", preview_skyblock),
]


def main():
    os.makedirs(IMAGES, exist_ok=True)
    for file_name, draw in IMAGES_TO_DRAW:
        with open(os.path.join(IMAGES, file_name), "wb") as out:
            out.write(draw().png())


if __name__ == "__main__":
    main()
