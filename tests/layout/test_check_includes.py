#!/usr/bin/env python3
"""The include check passes on the tree and fails on deliberately wrong includes."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_includes  # noqa: E402

root = sys.argv[1]
faults = check_includes.check(root)
assert not faults, faults

cases = [
    ('src/base/walkers.h', '#include "filters/median.h"\n', 'filters'),
    ('src-core/image3d.h', '#include "base/neighbourhood.h"\n', 'base'),
    ('src/filters/median.h', '#include "watershed/meyer.h"\n', 'watershed'),
    ('src/base/walkers.h', '#include <labels/labeled_image.h>\n', 'labels'),
]
for path, line, area in cases:
    tmp = tempfile.mkdtemp()
    try:
        os.makedirs(os.path.join(tmp, os.path.dirname(path)))
        with open(os.path.join(tmp, path), 'w') as f:
            f.write('#pragma once\n' + line)
        found = check_includes.check(tmp)
        assert len(found) == 1 and area in found[0], (path, found)
    finally:
        shutil.rmtree(tmp)
print('include check: tree clean, %d wrong includes caught' % len(cases))
