#!/usr/bin/env python3
"""Fails when a source includes a header of a higher area than its own.

The core (src-core/, with io/) includes nothing of the algorithm library; base/ includes only
the core; the lower algorithm areas include neither the client-only areas nor labels/ and
morphology/ unless listed in ALLOWED. Usage: check_includes.py ROOT (the project's root).
"""
import os
import re
import sys

LEVEL = {
    'core': 0, 'io': 0,
    'base': 1,
    'geometry': 2, 'filters': 2, 'edges': 2, 'intensity': 2, 'distance': 2, 'draw': 2,
    'labels': 3, 'morphology': 3,
    'measure': 4, 'watershed': 4, 'pde': 4, 'levelset': 4, 'registration': 4, 'shape': 4,
    'correction': 4,
}
# Families of a lower area that really take a labelled image.
ALLOWED = {
    ('src/geometry/projection.h', 'labels/labeled_image.h'),
    ('src/intensity/colocalization.h', 'labels/labeled_image.h'),
}
# Angle brackets reach our headers too, since both roots are on the include path.
INCLUDE = re.compile(r'^\s*#\s*include\s+["<]([^">]+)[">]', re.M)


def area_of(path):
    """Area of a source file given relative to the root, or None outside the libraries."""
    parts = path.split('/')
    if parts[0] == 'src-core':
        return 'io' if len(parts) > 2 and parts[1] == 'io' else 'core'
    if parts[0] == 'src' and len(parts) > 2:
        return parts[1]
    return None


def area_of_include(name):
    head = name.split('/')[0] if '/' in name else 'core'
    return head if head in LEVEL else None


def check(root):
    faults = []
    for top in ('src-core', 'src'):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for f in sorted(files):
                if not f.endswith(('.h', '.cpp')):
                    continue
                rel = os.path.relpath(os.path.join(dirpath, f), root).replace(os.sep, '/')
                own = area_of(rel)
                if own is None:
                    faults.append('%s: file outside any area folder' % rel)
                    continue
                if own not in LEVEL:
                    faults.append('%s: unknown area "%s"' % (rel, own))
                    continue
                text = open(os.path.join(dirpath, f), encoding='utf-8', errors='replace').read()
                for inc in INCLUDE.findall(text):
                    other = area_of_include(inc)
                    if other is None or (rel, inc) in ALLOWED:
                        continue
                    if LEVEL[other] > LEVEL[own]:
                        faults.append('%s includes "%s" of the higher area %s' % (rel, inc, other))
    return faults


if __name__ == '__main__':
    faults = check(sys.argv[1] if len(sys.argv) > 1 else '.')
    for f in faults:
        print(f)
    print('%d include faults' % len(faults))
    sys.exit(1 if faults else 0)
