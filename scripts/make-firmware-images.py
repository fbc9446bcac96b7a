#!/usr/bin/env python3
"""Writes the firmware images (".tavf") that the firmware update tests flash
onto the simulated boot loader. The tests' build runs it; nothing it writes
is kept in the repository.

    scripts/make-firmware-images.py OUTPUT_FOLDER

Each image holds one data block; the name says what differs:
    zeph2_<version>.tavf   second-generation sensor (product 0x0021), 2500 bytes
    zeph2_one_block.tavf   version 0x0212, exactly 1024 bytes (one block)
    zeph2_empty.tavf       version 0x0212, no data
    zeph1_0212.tavf        first-generation sensor (product 0x0001)
    not_firmware.tavf      a text file with the image's extension
"""
import os
import random
import struct
import sys
import zlib

VENDOR = 0x35D2


def image(data, product=0x0021, version=0x0212, vendor=VENDOR):
    block_header = bytes([0x11, 0x22]) + struct.pack('<I', len(data))
    block = struct.pack('<I', zlib.crc32(block_header + data)) + block_header + data
    total = 23 + len(block)
    header = bytes([0x01]) + struct.pack('<HHHII', vendor, product, version, total, 1)
    return b'TAVF' + struct.pack('<I', zlib.crc32(header)) + header + block


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(27)
    payload = bytes(rng.randrange(256) for _ in range(2500))
    images = {
        'zeph2_one_block.tavf': image(payload[:1024]),
        'zeph2_empty.tavf': image(b''),
        'zeph1_0212.tavf': image(payload, product=0x0001),
        'not_firmware.tavf': b'this is not a firmware image\n',
    }
    for version in (0x0112, 0x0200, 0x0211, 0x0212, 0x0213):
        images['zeph2_%04x.tavf' % version] = image(payload, version=version)
    for name, data in images.items():
        path = os.path.join(out, name)
        with open(path + '.part', 'wb') as f:
            f.write(data)
        os.replace(path + '.part', path)
    return 0


if __name__ == '__main__':
    sys.exit(main())
