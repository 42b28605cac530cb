"""The installed tree and its CMake package: `cmake --install` of the build into a temp prefix,
then small projects that call pixport_add_asset, built with Ninja.

PIXPORT_BUILD_DIR names the build folder to install, PIXPORT_BIN the tool built there."""
import os
import re
import shutil
import subprocess
import textwrap
from pathlib import Path

import pytest
from PIL import Image

TOP = Path(__file__).resolve().parents[2]
BUILD_DIR = os.environ.get("PIXPORT_BUILD_DIR", "")
BIN = os.environ.get("PIXPORT_BIN", "")

INSTALL_TREE = [
    "bin/pixport",
    "lib/cmake/pixport/pixportAddAsset.cmake",
    "lib/cmake/pixport/pixportConfig.cmake",
    "lib/cmake/pixport/pixportConfigVersion.cmake",
    "lib/cmake/pixport/pixportTargets-{config}.cmake",
    "lib/cmake/pixport/pixportTargets.cmake",
    "share/bash-completion/completions/pixport",
    "share/doc/pixport/LICENSE",
    "share/doc/pixport/README.md",
    "share/man/man1/pixport.1",
] + [f"share/doc/pixport/docs/{f.name}" for f in (TOP / "docs").iterdir()
     if f.suffix in (".md", ".json")]


def run(*args, cwd=None, check=True):
    proc = subprocess.run([str(a) for a in args], cwd=cwd, capture_output=True, text=True)
    if check and proc.returncode != 0:
        pytest.fail(f"{args} failed ({proc.returncode}):\n{proc.stdout}\n{proc.stderr}")
    return proc


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    if not BUILD_DIR:
        pytest.fail("PIXPORT_BUILD_DIR is not set")
    p = tmp_path_factory.mktemp("prefix")
    run("cmake", "--install", BUILD_DIR, "--prefix", p)
    return p


def build_type() -> str:
    cache = (Path(BUILD_DIR) / "CMakeCache.txt").read_text().splitlines()
    return next(l.split("=", 1)[1] for l in cache if l.startswith("CMAKE_BUILD_TYPE:"))


def test_install_tree(prefix):
    files = sorted(str(f.relative_to(prefix)) for f in prefix.rglob("*") if not f.is_dir())
    assert files == sorted(f.format(config=build_type().lower()) for f in INSTALL_TREE)
    assert os.access(prefix / "bin/pixport", os.X_OK)
    got = run(prefix / "bin/pixport", "--version").stdout
    assert got == run(BIN, "--version").stdout


def write_images(folder: Path):
    """An 8-bit BMP of 3x2 tiles, two of them alike, a 24-bit BMP, the same two pictures as
    PNGs, a 4-bit palette PNG and a raw file."""
    folder.mkdir(parents=True, exist_ok=True)
    pic8 = Image.new("P", (24, 16))
    pic8.putpalette([(i * 7) % 256 for i in range(768)])
    pic8.putdata([(x // 8 + 3 * (y // 8)) % 5 for y in range(16) for x in range(24)])
    pic8.save(folder / "pic8.bmp")
    pic24 = Image.new("RGB", (10, 3))
    pic24.putdata([(x * 20, y * 80, 255 - x * 20) for y in range(3) for x in range(10)])
    pic24.save(folder / "pic24.bmp")
    pic8.save(folder / "pic8.png")
    pic24.save(folder / "pic24.png")
    pic8.convert("L").point(lambda v: v // 32).convert("P").save(folder / "pic4.png", bits=4)
    (folder / "data.raw").write_bytes(bytes(range(256)) * 3)
    write_gimp_palette(folder / "game.gpl", [(0, 0, 0), (255, 255, 255), (200, 40, 40)])


def write_gimp_palette(path: Path, colours):
    path.write_text("GIMP Palette\n" + "".join("%d %d %d\n" % c for c in colours))


def make_project(folder: Path, assets: str) -> Path:
    """A project whose assets are declared in its subfolder sub/, so relative names resolve
    against the current source and binary folders, not the top ones."""
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "CMakeLists.txt").write_text(textwrap.dedent("""\
        cmake_minimum_required(VERSION 3.20)
        project(consumer LANGUAGES NONE)
        find_package(pixport REQUIRED)
        add_subdirectory(sub)
        """))
    write_images(folder / "sub")
    (folder / "sub" / "CMakeLists.txt").write_text(textwrap.dedent(assets))
    return folder


def configure(source: Path, build: Path, prefix: Path, check=True):
    return run("cmake", "-S", source, "-B", build, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={prefix}",
               check=check)


# name, INPUT, OUTPUT, OPTIONS, the other files the run makes beside OUTPUT.
ASSETS = [
    ("raw", "data.raw", "out.bin", [], []),
    ("raw_window", "data.raw", "out.txt", ["-s10", "-c20", "-t", "-a8000"], []),
    ("auto8", "pic8.bmp", "out.bin", [], ["out.bin.pal.bin"]),
    ("auto8_text", "pic8.bmp", "out.txt", ["-t"], ["out.txt.pal.txt"]),
    ("binary_left_wins", "pic8.bmp", "out.bin", ["-b", "-t"], ["out.bin.pal.bin"]),
    ("tiles", "pic8.bmp", "tiles.bin", ["-b8", "-m8", "-r1"], ["tiles.map", "tiles.map.pal.bin"]),
    ("map128", "pic8.bmp", "map.bin", ["-b8", "-7"], ["map.bin.pal.bin"]),
    ("map128_over_map_file", "pic8.bmp", "map.bin", ["-b8", "-7", "-m8"], ["map.bin.pal.bin"]),
    ("text_no_tiles", "pic8.bmp", "tiles.txt", ["-t", "-b8", "-m8"], ["tiles.txt.pal.txt"]),
    ("rgb565", "pic24.bmp", "logo.rgb565", [], []),
    ("indices4", "pic8.bmp", "logo.b4", ["-b4"], []),
    ("png_auto8", "pic8.png", "out.bin", [], ["out.bin.pal.bin"]),
    ("png_auto4", "pic4.png", "out.bin", [], []),
    ("png_rgb565", "pic24.png", "logo.rgb565", [], []),
    # Colour images read for indices: the palette pixport made is written, -b4 included.
    ("colour_b8", "pic24.bmp", "out.bin", ["-b8"], ["out.bin.pal.bin"]),
    ("colour_b4", "pic24.png", "out.bin", ["-b4", "--dither"], ["out.bin.pal.bin"]),
    ("colour_332", "pic24.png", "out.bin", ["-b8", "-332"], []),
    ("indexed_colors_b4", "pic8.bmp", "out.bin", ["-b4", "--colors=4"], ["out.bin.pal.bin"]),
    ("palette_option", "pic24.png", "out.bin", ["-b4", "--palette=${CMAKE_CURRENT_SOURCE_DIR}/game.gpl"],
     ["out.bin.pal.bin"]),
    # One C header that holds the map and the palette: no other file. C_SOURCE is the call's
    # keyword, --c-source on the command line.
    ("c_source", "pic8.bmp", "tiles.h", ["-b8", "-m8", "-r1", "C_SOURCE"], []),
    ("c_source_named", "pic8.bmp", "pic.h", ["--c-source=level_one"], []),
]


def call_options(opts):
    """OPTIONS of the call, and C_SOURCE when the case asks for it."""
    plain = [o for o in opts if o != "C_SOURCE"]
    return ((f" OPTIONS {' '.join(plain)}" if plain else "")
            + (" C_SOURCE" if "C_SOURCE" in opts else ""))


@pytest.fixture(scope="module")
def consumer(prefix, tmp_path_factory):
    root = tmp_path_factory.mktemp("consumer")
    calls = "".join(
        f"pixport_add_asset({name} INPUT {inp} OUTPUT {name}/{out}" + call_options(opts) + ")\n"
        for name, inp, out, opts, _ in ASSETS)
    source = make_project(root / "src", calls)
    build = root / "build"
    configure(source, build, prefix)
    first = run("cmake", "--build", build)
    return source, build, first


def ninja_plan(build: Path):
    """What a build would run now, as ninja explains it."""
    proc = run("ninja", "-C", build, "-n", "-d", "explain")
    return proc.stdout + proc.stderr


@pytest.mark.parametrize("name,inp,out,opts,extra", ASSETS, ids=[a[0] for a in ASSETS])
def test_asset_equals_the_cli(consumer, tmp_path, name, inp, out, opts, extra):
    source, build, _ = consumer
    made = build / "sub" / name
    assert sorted(p.name for p in made.iterdir()) == sorted([out, *extra])
    # The same job run by hand gives the same files, byte for byte.
    opts = [o.replace("${CMAKE_CURRENT_SOURCE_DIR}", str(source / "sub")).replace(
        "C_SOURCE", "--c-source") for o in opts]
    cli = run(BIN, source / "sub" / inp, tmp_path / out, *opts, check=False)
    assert cli.returncode == 0, cli.stdout
    for f in [out, *extra]:
        assert (made / f).read_bytes() == (tmp_path / f).read_bytes(), f
    # Every file made is known to the build: OUTPUT and the byproducts.
    targets = {line.split(":")[0] for line in
               run("ninja", "-C", build, "-t", "targets", "all").stdout.splitlines()}
    for f in [out, *extra]:
        assert f"sub/{name}/{f}" in targets


def test_second_build_runs_nothing(consumer):
    _, build, first = consumer
    assert first.stdout.count("pixport: making") == len(ASSETS)
    plan = ninja_plan(build)
    assert "ninja: no work to do." in plan, plan
    assert "pixport: making" not in run("cmake", "--build", build).stdout


def touch_later(path: Path):
    """Marks the file changed now, after the files the last build made."""
    os.utime(path)


def test_reruns_when_input_or_tool_changes(prefix, consumer):
    source, build, _ = consumer
    touch_later(source / "sub" / "data.raw")
    plan = run("ninja", "-C", build, "-n").stdout
    assert sorted(l.split("making ")[1] for l in plan.splitlines() if "making" in l) == \
        ["sub/raw/out.bin", "sub/raw_window/out.txt"]
    run("cmake", "--build", build)
    assert "ninja: no work to do." in ninja_plan(build)

    touch_later(prefix / "bin" / "pixport")
    plan = run("ninja", "-C", build, "-n").stdout
    assert plan.count("pixport: making") == len(ASSETS)
    run("cmake", "--build", build)
    assert "ninja: no work to do." in ninja_plan(build)


def test_a_refused_job_fails_the_build(prefix, tmp_path):
    """-m8 -b8 cuts tiles from no picture (-m8 clears the mode -b8 set): the job is refused,
    so the build stops with the tool's line and makes no file of the asset."""
    source = make_project(tmp_path / "src", "pixport_add_asset(tiles INPUT pic8.bmp "
                                            "OUTPUT tiles/tiles.bin OPTIONS -m8 -b8)\n")
    build = tmp_path / "build"
    configure(source, build, prefix)
    proc = run("cmake", "--build", build, check=False)
    assert proc.returncode != 0
    assert ("Tiles need 8-bit indices, and -m8 clears the pixel mode that -b8 to its right "
            "sets (options apply from the last back): write -b8 -m8") in proc.stdout
    made = build / "sub" / "tiles"
    assert not made.exists() or not any(made.iterdir())


def test_automatic_mode_follows_the_image(prefix, tmp_path):
    """An image whose bit count changes makes other files: the byproducts follow it."""
    source = make_project(tmp_path / "src",
                          "pixport_add_asset(pic INPUT pic.bmp OUTPUT pic/out.bin)\n")
    pic = source / "sub" / "pic.bmp"
    build = tmp_path / "build"
    made = build / "sub" / "pic"
    shutil.copy(source / "sub" / "pic24.bmp", pic)
    configure(source, build, prefix)
    run("cmake", "--build", build)
    assert sorted(p.name for p in made.iterdir()) == ["out.bin"]

    # Now 8-bit: the palette is made, and known to the build.
    shutil.copy(source / "sub" / "pic8.bmp", pic)
    touch_later(pic)
    run("cmake", "--build", build)
    assert sorted(p.name for p in made.iterdir()) == ["out.bin", "out.bin.pal.bin"]
    assert "sub/pic/out.bin.pal.bin" in run("ninja", "-C", build, "-t", "targets", "all").stdout
    assert "ninja: no work to do." in ninja_plan(build)

    # 24-bit again, the old palette cleaned away: no palette is expected any more.
    shutil.copy(source / "sub" / "pic24.bmp", pic)
    touch_later(pic)
    (made / "out.bin.pal.bin").unlink()
    run("cmake", "--build", build)
    assert "ninja: no work to do." in ninja_plan(build)
    assert (made / "out.bin").read_bytes() == run_cli_bytes(pic, tmp_path / "cli.bin")


def test_palette_argument_rebuilds_the_assets_that_use_it(prefix, tmp_path):
    """PALETTE passes --palette=<file> and makes the asset depend on it: editing the shared
    palette rebuilds every asset that uses it, and only those."""
    source = make_project(tmp_path / "src", """\
        pixport_add_asset(hero INPUT pic24.png OUTPUT hero.bin PALETTE game.gpl OPTIONS -b4)
        pixport_add_asset(level INPUT pic8.bmp OUTPUT level.bin PALETTE game.gpl)
        pixport_add_asset(other INPUT pic24.png OUTPUT other.bin OPTIONS -b8)
        """)
    build = tmp_path / "build"
    configure(source, build, prefix)
    run("cmake", "--build", build)
    sub = source / "sub"
    for name, inp, opts in (("hero", "pic24.png", ["-b4"]), ("level", "pic8.bmp", [])):
        for suffix in ("", ".pal.bin"):
            got = (build / "sub" / f"{name}.bin{suffix}").read_bytes()
            want = run_cli_bytes(sub / inp, tmp_path / f"{name}.bin", *opts,
                                 f"--palette={sub / 'game.gpl'}")
            if suffix:
                want = (tmp_path / f"{name}.bin.pal.bin").read_bytes()
            assert got == want, name + suffix
    assert "ninja: no work to do." in ninja_plan(build)

    write_gimp_palette(sub / "game.gpl", [(10, 10, 10), (250, 250, 250), (40, 200, 40)])
    touch_later(sub / "game.gpl")
    plan = run("ninja", "-C", build, "-n").stdout
    assert sorted(l.split("making ")[1] for l in plan.splitlines() if "making" in l) == \
        ["sub/hero.bin", "sub/level.bin"]
    run("cmake", "--build", build)
    assert (build / "sub" / "hero.bin.pal.bin").read_bytes()[:12] == bytes(
        [10, 10, 10, 0, 250, 250, 250, 0, 40, 200, 40, 0])
    assert "ninja: no work to do." in ninja_plan(build)


def run_cli_bytes(inp: Path, out: Path, *opts) -> bytes:
    run(BIN, inp, out, *opts)
    return out.read_bytes()


def test_failing_conversion_fails_the_build(prefix, tmp_path):
    source = make_project(tmp_path / "src",
                          "pixport_add_asset(broken INPUT cut.bmp OUTPUT broken.bin)\n")
    (source / "sub" / "cut.bmp").write_bytes((source / "sub" / "pic8.bmp").read_bytes()[:100])
    build = tmp_path / "build"
    configure(source, build, prefix)
    proc = run("cmake", "--build", build, check=False)
    assert proc.returncode != 0
    assert f"Truncated BMP '{source / 'sub' / 'cut.bmp'}'" in proc.stdout.splitlines()
    assert not (build / "sub" / "broken.bin").exists()


@pytest.mark.parametrize("call,message", [
    ("pixport_add_asset(up INPUT data.raw OUTPUT up.bin OPTIONS -com3)", "-com3 uploads"),
    ("pixport_add_asset(up INPUT data.raw OUTPUT up.bin OPTIONS -p/dev/ttyUSB0)", "uploads"),
    ("pixport_add_asset(short INPUT pic8.bmp OUTPUT ab OPTIONS -b8 -m8)", "'ab' has fewer"),
    ("pixport_add_asset(none INPUT data.raw)", "INPUT and OUTPUT are required"),
    ("pixport_add_asset(odd INPUT data.raw OUTPUT x.bin TYPO 1)", "unknown arguments TYPO"),
])
def test_refused_at_configure(prefix, tmp_path, call, message):
    source = make_project(tmp_path / "src", call + "\n")
    proc = configure(source, tmp_path / "build", prefix, check=False)
    assert proc.returncode != 0
    assert message in " ".join(proc.stderr.split())


def test_found_by_a_project_for_a_32_bit_target(prefix, tmp_path):
    """pixport runs on the build machine: a project for a 32-bit device takes the 64-bit
    package."""
    source = make_project(tmp_path / "src",
                          "pixport_add_asset(raw INPUT data.raw OUTPUT raw.bin)\n")
    top = (source / "CMakeLists.txt").read_text()
    (source / "CMakeLists.txt").write_text(
        top.replace("find_package(pixport REQUIRED)",
                    "set(CMAKE_SIZEOF_VOID_P 4)\nfind_package(pixport 0.1 REQUIRED)"))
    build = tmp_path / "build"
    configure(source, build, prefix)
    run("cmake", "--build", build)
    assert (build / "sub" / "raw.bin").read_bytes() == (source / "sub" / "data.raw").read_bytes()


def readme_incbin_recipe():
    """The README's .incbin recipe as a reader copies it: the .S file, and the two CMake calls
    it gives for the dependency."""
    text = (TOP / "README.md").read_text()
    lines = text[text.index("- The assembler's `.incbin`"):].splitlines()[1:]
    start = next(i for i, l in enumerate(lines) if l.startswith("      "))
    end = next(i for i in range(start, len(lines))
               if lines[i] and not lines[i].startswith("      "))
    assembly = textwrap.dedent("\n".join(lines[start:end])).strip("\n") + "\n"
    prose = " ".join(lines[end:end + 12])
    calls = [re.search(r"`(%s\([^`]*\))`" % name, prose).group(1)
             for name in ("set_source_files_properties", "add_dependencies")]
    return assembly, calls


def test_incbin_recipe_embeds_the_asset_and_links_cleanly(prefix, tmp_path):
    """The README's .incbin snippet, with its CMake calls, in a program built against the
    installed package: the program holds the asset's bytes, and nothing in the build warns (the
    linker does when the object lacks a .note.GNU-stack section). examples/cmake-consumer
    embeds its logo with the same file."""
    assembly, calls = readme_incbin_recipe()
    assert (TOP / "examples" / "cmake-consumer" / "logo.S").read_text() == assembly
    source = tmp_path / "src"
    write_images(source)
    (source / "logo.S").write_text(assembly)
    shutil.copy(TOP / "examples" / "cmake-consumer" / "firmware.c", source)
    (source / "CMakeLists.txt").write_text(textwrap.dedent("""\
        cmake_minimum_required(VERSION 3.20)
        project(firmware LANGUAGES C ASM)
        find_package(pixport REQUIRED)
        pixport_add_asset(logo INPUT pic24.bmp OUTPUT assets/logo.rgb565)
        add_executable(firmware firmware.c logo.S)
        target_include_directories(firmware PRIVATE ${CMAKE_BINARY_DIR})
        """) + "\n".join(calls) + "\n")
    build = tmp_path / "build"
    configure(source, build, prefix)
    proc = run("cmake", "--build", build)
    assert "warning" not in (proc.stdout + proc.stderr).lower(), proc.stdout + proc.stderr
    embedded = subprocess.run([build / "firmware"], capture_output=True, check=True).stdout
    assert embedded == (build / "assets" / "logo.rgb565").read_bytes()
    assert embedded == run_cli_bytes(source / "pic24.bmp", tmp_path / "cli.rgb565")
