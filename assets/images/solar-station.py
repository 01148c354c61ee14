#!/usr/bin/env python3
"""Writes solar-station.svg: the launcher's header artwork, a dark orbital solar station lit by
the accent colour (#F08C41) above the limb of a planet.

Render it to the 1672 x 941 8-bit RGB PNG the launcher embeds with:

    python3 solar-station.py > solar-station.svg
    rsvg-convert -w 1672 -h 941 solar-station.svg -o station-rgba.png
    convert station-rgba.png -background '#0F1113' -alpha remove -alpha off \
            -define png:color-type=2 -depth 8 brimhold-solar-station.png

The random star field uses a fixed seed, so the output is the same on every run.
"""

import math
import random

W, H = 1672, 941
ACCENT = "#F08C41"
rng = random.Random(1672941)
out = []


def emit(text):
    out.append(text)


emit(f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" viewBox="0 0 {W} {H}">')
emit("""<defs>
  <linearGradient id="space" x1="0" y1="0" x2="1" y2="1">
    <stop offset="0" stop-color="#07090B"/>
    <stop offset="0.55" stop-color="#0F1113"/>
    <stop offset="1" stop-color="#1A1410"/>
  </linearGradient>
  <radialGradient id="sun" cx="0.86" cy="0.22" r="0.55">
    <stop offset="0" stop-color="#FFD9A8" stop-opacity="0.95"/>
    <stop offset="0.06" stop-color="#F8A867" stop-opacity="0.75"/>
    <stop offset="0.25" stop-color="#F08C41" stop-opacity="0.22"/>
    <stop offset="0.6" stop-color="#F08C41" stop-opacity="0.04"/>
    <stop offset="1" stop-color="#F08C41" stop-opacity="0"/>
  </radialGradient>
  <radialGradient id="planet" cx="0.5" cy="0.0" r="0.9">
    <stop offset="0" stop-color="#2A2118"/>
    <stop offset="0.4" stop-color="#15120F"/>
    <stop offset="1" stop-color="#0A0B0C"/>
  </radialGradient>
  <linearGradient id="rim" x1="1" y1="0" x2="0" y2="0">
    <stop offset="0" stop-color="#F08C41" stop-opacity="0.95"/>
    <stop offset="0.45" stop-color="#F08C41" stop-opacity="0.35"/>
    <stop offset="1" stop-color="#F08C41" stop-opacity="0"/>
  </linearGradient>
  <linearGradient id="panel" x1="0" y1="0" x2="1" y2="1">
    <stop offset="0" stop-color="#1C2630"/>
    <stop offset="0.5" stop-color="#26313B"/>
    <stop offset="1" stop-color="#3A2A1E"/>
  </linearGradient>
  <linearGradient id="hull" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#F6B27A"/>
    <stop offset="0.18" stop-color="#6B5444"/>
    <stop offset="1" stop-color="#1C1D1F"/>
  </linearGradient>
  <filter id="glow" x="-50%" y="-50%" width="200%" height="200%">
    <feGaussianBlur stdDeviation="6"/>
  </filter>
  <filter id="haze" x="-20%" y="-20%" width="140%" height="140%">
    <feGaussianBlur stdDeviation="18"/>
  </filter>
</defs>""")
emit(f'<rect width="{W}" height="{H}" fill="url(#space)"/>')

# Stars: many faint ones, a few bright ones with a warm tint.
for _ in range(520):
    x, y = rng.uniform(0, W), rng.uniform(0, H * 0.8)
    r = rng.choice([0.6, 0.8, 1.0, 1.2, 1.6])
    o = rng.uniform(0.15, 0.8)
    colour = rng.choice(["#E7E9EA", "#E7E9EA", "#C9D4DC", "#F6C79D"])
    emit(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{r}" fill="{colour}" opacity="{o:.2f}"/>')

# The sun's light, upper right.
emit(f'<rect width="{W}" height="{H}" fill="url(#sun)"/>')

# The planet's limb along the bottom, lit from the right.
cx, cy, pr = W * 0.42, H * 2.35, H * 1.72
emit(f'<circle cx="{cx:.0f}" cy="{cy:.0f}" r="{pr:.0f}" fill="url(#planet)"/>')
emit(f'<circle cx="{cx:.0f}" cy="{cy:.0f}" r="{pr:.0f}" fill="none" stroke="url(#rim)" '
     f'stroke-width="10" filter="url(#haze)"/>')
emit(f'<circle cx="{cx:.0f}" cy="{cy:.0f}" r="{pr:.0f}" fill="none" stroke="url(#rim)" '
     f'stroke-width="2.5"/>')
# Faint cloud bands on the night side.
for i in range(7):
    rr = pr - 30 - i * 38
    emit(f'<circle cx="{cx:.0f}" cy="{cy:.0f}" r="{rr:.0f}" fill="none" stroke="#F08C41" '
         f'stroke-opacity="{0.05 - i * 0.005:.3f}" stroke-width="14"/>')

# The station: a ring and a spine with solar wings, slightly tilted, right of centre.
sx, sy = W * 0.66, H * 0.49
emit(f'<g transform="translate({sx:.0f} {sy:.0f}) rotate(-14)">')
# Light halo behind the station.
emit(f'<ellipse cx="0" cy="0" rx="250" ry="90" fill="{ACCENT}" opacity="0.10" filter="url(#haze)"/>')
# Solar wings: two arrays on each side of the spine.
for side in (-1, 1):
    for k in range(3):
        x0 = side * (120 + k * 118)
        xs = x0 if side > 0 else x0 - 104
        emit(f'<rect x="{xs}" y="-38" width="104" height="76" fill="url(#panel)" '
             f'stroke="#4A5660" stroke-width="1.5"/>')
        for g in range(1, 4):
            emit(f'<line x1="{xs + g * 26}" y1="-38" x2="{xs + g * 26}" y2="38" stroke="#0E1318" '
                 f'stroke-width="1.2"/>')
        emit(f'<line x1="{xs}" y1="0" x2="{xs + 104}" y2="0" stroke="#0E1318" stroke-width="1.2"/>')
        # Sunlight glinting on the upper edge of each panel.
        emit(f'<line x1="{xs}" y1="-38" x2="{xs + 104}" y2="-38" stroke="{ACCENT}" '
             f'stroke-width="2" opacity="0.85"/>')
    emit(f'<line x1="{side * 30}" y1="0" x2="{side * 474}" y2="0" stroke="#8A7A6C" stroke-width="4"/>')
# Habitat ring.
emit('<ellipse cx="0" cy="0" rx="92" ry="92" fill="none" stroke="#2B2D30" stroke-width="20"/>')
emit('<ellipse cx="0" cy="0" rx="92" ry="92" fill="none" stroke="url(#hull)" stroke-width="14"/>')
emit(f'<path d="M 40 -83 A 92 92 0 0 1 92 0" fill="none" stroke="{ACCENT}" stroke-width="5" '
     f'stroke-linecap="round" opacity="0.9"/>')
for a in range(0, 360, 60):
    x, y = 92 * math.cos(math.radians(a)), 92 * math.sin(math.radians(a))
    emit(f'<line x1="0" y1="0" x2="{x:.1f}" y2="{y:.1f}" stroke="#3B3C3F" stroke-width="5"/>')
# Spine and core modules.
emit('<rect x="-22" y="-130" width="44" height="260" rx="10" fill="url(#hull)" stroke="#111" '
     'stroke-width="1.5"/>')
emit('<rect x="-34" y="-34" width="68" height="68" rx="14" fill="#24262A" stroke="#5B4A3D" '
     'stroke-width="2"/>')
emit(f'<rect x="-34" y="-34" width="68" height="10" rx="5" fill="{ACCENT}" opacity="0.8"/>')
# Radiators below.
for k in range(4):
    emit(f'<rect x="{-60 + k * 32}" y="135" width="22" height="70" fill="#2A2C2F" '
         f'stroke="#46423E" stroke-width="1"/>')
# Windows and beacons.
for k in range(6):
    emit(f'<rect x="-12" y="{-118 + k * 16}" width="24" height="5" rx="2" fill="#FFCE9A" '
         f'opacity="{0.55 + 0.07 * k:.2f}"/>')
emit(f'<circle cx="0" cy="-134" r="5" fill="{ACCENT}"/>')
emit(f'<circle cx="0" cy="-134" r="14" fill="{ACCENT}" opacity="0.6" filter="url(#glow)"/>')
emit(f'<circle cx="474" cy="0" r="4" fill="{ACCENT}"/>')
emit(f'<circle cx="-474" cy="0" r="4" fill="#89C9A1"/>')
emit('</g>')

# A thin orbit line crossing the scene.
emit(f'<ellipse cx="{W * 0.55:.0f}" cy="{H * 0.62:.0f}" rx="{W * 0.62:.0f}" ry="{H * 0.16:.0f}" '
     f'fill="none" stroke="{ACCENT}" stroke-opacity="0.16" stroke-width="1.5" '
     f'transform="rotate(-6 {W * 0.55:.0f} {H * 0.62:.0f})"/>')

# Darken the left side, where the title sits.
emit('<linearGradient id="shade" x1="0" y1="0" x2="1" y2="0">'
     '<stop offset="0" stop-color="#07090B" stop-opacity="0.78"/>'
     '<stop offset="0.45" stop-color="#07090B" stop-opacity="0.15"/>'
     '<stop offset="1" stop-color="#07090B" stop-opacity="0"/></linearGradient>')
emit(f'<rect width="{W}" height="{H}" fill="url(#shade)"/>')
emit("</svg>")
print("\n".join(out))
