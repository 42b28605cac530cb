#!/usr/bin/env python3
"""Checks that the includes under src/ keep the layout of ARCHITECTURE.md.

    tools/check_layout.py [SRC]              check the tree (default: src/ beside tools/)
    tools/check_layout.py --self-test [SRC]  plant bad includes in a copy of the tree and
                                             check that each one is caught

core/ includes nothing of the project but itself; each stage folder includes only core/ and
itself, except for the headers READER_HEADERS names, and colour/, which runs the colour work
through other stages, also the stages COMPOSITE names; cli/ may include core/, itself and the
public headers each stage lists in PUBLIC (a format's reader, quantize's internals or a
platform file stay behind their stage's face). A folder
that is not in the table below fails too, so a new folder gets its place in the layout before
its first file lands.
"""
import os
import re
import shutil
import sys
import tempfile

CORE = "core"
STAGES = ("image", "convert", "quantize", "resize", "frames", "tiles", "output", "serial",
          "watch")
# Stages built on other stages, and the stages each may include besides core and itself. The
# colour stage reads palette files through the image readers, changes pixels through the
# conversions' in-place helpers and reduces colours through quantize (a library of its own).
COMPOSITE = {"colour": ("image", "convert", "quantize")}
TOP = "cli"
FOLDERS = (CORE,) + STAGES + tuple(COMPOSITE) + (TOP,)
# The one way between two stages: a reader that decodes rows one at a time hands each row to
# the row converter as it arrives, so image/ may include that one header of convert/ (which
# knows no file format and includes only core/).
READER_HEADERS = {("image", "convert/row_converter.h")}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")
# The headers of each stage that cli/ may include: the stage's face to the driver. A stage
# missing here offers cli/ nothing.
PUBLIC = {
    "image": ("readers.h", "file_kind.h"),
    "convert": ("pixels.h",),
    "resize": ("resize.h",),
    "colour": ("colour.h", "palette_file.h"),
    "frames": ("frames.h",),
    "tiles": ("tile_map.h", "tile_set.h"),
    "output": ("job_files.h", "job_outputs.h", "output_file.h", "palette_output.h",
               "tile_files.h", "run_notes.h", "run_summary.h", "console_tee.h", "c_source.h"),
    "serial": ("port_io.h", "serial_port.h", "upload.h"),
    "watch": ("file_watch.h",),
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def allowed(source, target, header=""):
    if source == TOP:
        return target in (CORE, TOP) or os.path.basename(header) in PUBLIC.get(target, ())
    if source == CORE:
        return target == CORE
    return target in (CORE, source) + COMPOSITE.get(source, ())


def folder_of(src, path):
    """The first folder under src/ of `path`, or None when the path lies elsewhere."""
    rel = os.path.relpath(path, src)
    parts = rel.split(os.sep)
    if rel.startswith(os.pardir) or len(parts) < 2:
        return None
    return parts[0]


def target_folder(src, including_file, quote, name):
    """The folder of src/ an include names, or None when it names nothing of the project."""
    # A quoted name is looked up beside the including file first, as the compiler does; a
    # name found there is that file. Otherwise it is taken from src/, the include root.
    if quote == '"':
        beside = os.path.normpath(os.path.join(os.path.dirname(including_file), name))
        if os.path.exists(beside):
            return folder_of(src, beside)
    rooted = os.path.normpath(os.path.join(src, name))
    folder = folder_of(src, rooted)
    if folder is not None and (os.path.exists(rooted) or folder in FOLDERS):
        return folder
    return None


def check(src):
    """Returns one line per include or file that breaks the layout."""
    src = os.path.abspath(src)
    faults = []
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src)
            folder = rel.split(os.sep)[0]
            if os.sep not in rel:
                faults.append(f"src/{rel}: a source file outside the folders of the layout")
                continue
            if folder not in FOLDERS:
                faults.append(f"src/{rel}: folder {folder}/ has no place in the layout "
                              "(add it to ARCHITECTURE.md and tools/check_layout.py)")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = target_folder(src, path, m.group(1), m.group(2))
                    if target is None or allowed(folder, target, m.group(2)):
                        continue
                    if (folder, os.path.normpath(m.group(2))) in READER_HEADERS:
                        continue
                    if folder == TOP:
                        rule = "cli includes only the stages' public headers"
                    elif folder == CORE:
                        rule = "core includes nothing of the project but itself"
                    elif folder in COMPOSITE:
                        rule = (f"{folder} includes only core, itself and "
                                + ", ".join(COMPOSITE[folder]))
                    else:
                        rule = "a stage includes only core and its own folder"
                    faults.append(f"src/{rel}:{number}: {folder}/ includes {m.group(2)} ({rule})")
    return faults


# Each plant: (file under src/, line added at its top, what the fault line must name).
PLANTS = (
    ("tiles/tile_map.cpp", '#include "output/output_file.h"', "tiles/ includes output/"),
    ("convert/pixels.cpp", '#include "cli/job.h"', "convert/ includes cli/"),
    ("core/picture.h", '#include "image/bmp.h"', "core/ includes image/"),
    ("output/payload.cpp", '#include "../serial/port_io.h"', "output/ includes ../serial/"),
    ("image/bmp.cpp", "#include <tiles/tile_set.h>", "image/ includes tiles/"),
    ("image/png.cpp", '#include "convert/pixels.h"', "image/ includes convert/pixels.h"),
    ("convert/pixels.cpp", '#include "image/png.h"', "convert/ includes image/"),
    ("serial/upload.cpp", '  #  include "convert/pixels.h"', "serial/ includes convert/"),
    ("preview/preview.cpp", '#include "core/picture.h"', "folder preview/ has no place"),
    ("colour/palette_file.cpp", '#include "output/payload.h"', "colour/ includes output/"),
    ("image/png.cpp", '#include "colour/palette_file.h"', "image/ includes colour/"),
    ("cli/job.cpp", '#include "image/png.h"', "cli/ includes image/png.h"),
    ("cli/job_load.cpp", '#include "quantize/quantize.h"', "cli/ includes quantize/"),
    ("quantize/quantize.cpp", '#include "colour/palette_file.h"', "quantize/ includes colour/"),
)


def self_test(src):
    failures = 0
    base = tempfile.mkdtemp(prefix="pixport-layout-")
    try:
        clean = os.path.join(base, "clean", "src")
        shutil.copytree(src, clean)
        faults = check(clean)
        if faults:
            print("the tree as it is fails:\n  " + "\n  ".join(faults))
            failures += 1
        for i, (rel, line, expected) in enumerate(PLANTS):
            tree = os.path.join(base, f"plant{i}", "src")
            shutil.copytree(src, tree)
            path = os.path.join(tree, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            old = ""
            if os.path.exists(path):
                with open(path, encoding="utf-8") as f:
                    old = f.read()
            with open(path, "w", encoding="utf-8") as f:
                f.write(line + "\n" + old)
            faults = check(tree)
            if len(faults) == 1 and expected in faults[0]:
                print(f"caught: {faults[0]}")
            else:
                print(f"not caught as expected: {line!r} in src/{rel}: {faults}")
                failures += 1
    finally:
        shutil.rmtree(base)
    total = len(PLANTS) + 1
    print(f"{total - failures} passed, {failures} failed")
    return failures == 0


def main(argv):
    args = [a for a in argv if a != "--self-test"]
    src = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                            os.pardir, "src")
    if "--self-test" in argv:
        return 0 if self_test(src) else 1
    faults = check(src)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} includes or files break the layout (see ARCHITECTURE.md)")
        return 1
    print("layout: every include keeps to the layout")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
