#!/usr/bin/python3
"""Writes a 16384 x 16384 RGB PNG like a big photo: a wallpaper photo enlarged (its smooth
shading gives it hundreds of thousands of colours), small enough as a file that the file and its
decoded picture fit the tool's buffer.   make_big.py OUT.png"""
import sys

from PIL import Image

Image.MAX_IMAGE_PIXELS = None
side = 16384
photo = Image.open("/usr/share/backgrounds/mate/nature/Wood.jpg").convert("RGB")
photo.resize((side, side), Image.BILINEAR).save(sys.argv[1], compress_level=6)
