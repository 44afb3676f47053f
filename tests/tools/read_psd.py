#!/usr/bin/python3
"""Reads a layered document with psd-tools and reports what a reader sees.

Prints one JSON line: depth, channels, size, the layers (name, visible, blend mode) and the
first layer's and the merged image's pixels, each written to a raw file of little-endian
float32 values (RGBA for the layer, the header's channels for the merged image) when asked.
"""
import json
import sys

from psd_tools import PSDImage


def main():
    path = sys.argv[1]
    psd = PSDImage.open(path)
    report = {
        "depth": psd.depth,
        "channels": psd.channels,
        "width": psd.width,
        "height": psd.height,
        "layers": [
            {"name": layer.name, "visible": layer.visible, "blend": layer.blend_mode.name}
            for layer in psd
        ],
    }
    if len(sys.argv) > 3:
        psd[0].numpy().astype("<f4").tofile(sys.argv[2])
        psd.numpy().astype("<f4").tofile(sys.argv[3])
    print(json.dumps(report))


main()
