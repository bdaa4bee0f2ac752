#!/usr/bin/python3
"""The suite as a user installs it.

    install_test.py install|package --build-dir B --source-dir S --deliverables a,b,...
                    --libraries x,y,... --c-compiler CC --generator G

install: `cmake --install` into a temporary prefix; the programs run from
there with no asset variable set and a trace shows they open nothing of the
build or source tree; outside clients build against the installed libraries
with pkg-config and with find_package.

package: the Debian package built with cpack into a temporary folder: its
files are those of an install, its dependencies name the package of every
library the programs load, and it installs into and removes from a throw-away
root cleanly.

Every temporary folder is removed at the end."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None
SAMPLE = "wrfout_d01_small.nc"


def run(cmd, ok=True, **kw):
    kw.setdefault("capture_output", True)
    kw.setdefault("timeout", 600)
    p = subprocess.run(cmd, **kw)
    if ok and p.returncode != 0:
        raise AssertionError(f"{cmd} failed ({p.returncode}):\n{p.stdout.decode(errors='replace')}\n"
                             f"{p.stderr.decode(errors='replace')}")
    return p


def clean_env(home, **extra):
    """An environment with nothing of the build: no asset variables, no library paths."""
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": home, "LANG": "C.UTF-8"}
    env.update(extra)
    return env


def expected_marker():
    with open(os.path.join(ARGS.build_dir, "generated", "source_rev.inc"), encoding="utf-8") as f:
        hexdigits = re.search(r'"([0-9a-f]{40})"', f.read()).group(1)
    return "NIMBRA_BRIDGE_SOURCE_REV=" + hexdigits


def files_below(root):
    """Every file and link below root, as paths relative to it."""
    out = set()
    for d, dirs, files in os.walk(root):
        for name in files + [x for x in dirs if os.path.islink(os.path.join(d, x))]:
            out.add(os.path.relpath(os.path.join(d, name), root))
    return out


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def dynamic_symbols(lib):
    out = run(["nm", "-D", "--defined-only", lib]).stdout.decode().split()
    return {w for w in out[2::3]}


def soname(lib):
    m = re.search(r"SONAME\s+(\S+)", run(["objdump", "-p", lib]).stdout.decode())
    return m.group(1) if m else None


def listed_exports(script):
    """The global names of a linker version script."""
    with open(script, encoding="utf-8") as f:
        text = f.read()
    body = re.search(r"global:(.*?)local:", text, re.S).group(1)
    return set(re.findall(r"([A-Za-z_][A-Za-z0-9_]*)\s*;", body))


def readme_deliverables():
    """Program names of the README's deliverables table."""
    names = set()
    with open(os.path.join(ARGS.source_dir, "README.md"), encoding="utf-8") as f:
        for line in f:
            cells = [c.strip() for c in line.split("|")]
            if len(cells) > 3 and cells[2] in ("program", "programs"):
                names.update(re.findall(r"`([^`]+)`", cells[1]))
    return names


def install_into(prefix):
    # Stripped, as the package is: the programs' debug information would take
    # about a gigabyte of scratch space.
    run(["cmake", "--install", ARGS.build_dir, "--prefix", prefix, "--strip"])


def render_terrain(tool, work, env, trace=None):
    """Imports the bundled sample and renders its terrain map; the PNG's bytes."""
    out = os.path.join(work, "O")
    shutil.rmtree(out, ignore_errors=True)
    shutil.rmtree(os.path.join(work, "S"), ignore_errors=True)
    cmd = [tool, SAMPLE, "--store-root", "S", "--out-dir", "O", "--products", "terrain_height", "--frames", "0",
           "--width", "640", "--height", "480"]
    if trace:
        cmd = ["strace", "-f", "-qq", "-e", "trace=%file", "-o", trace] + cmd
    run(cmd, cwd=work, env=env)
    pngs = sorted(n for n in os.listdir(out) if n.endswith("_terrain_height.png"))
    if len(pngs) != 1:
        raise AssertionError(f"expected one terrain map in {out}, found {pngs}")
    with open(os.path.join(out, pngs[0]), "rb") as f:
        return f.read()


class InstallPrefix(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="tessor-install-")
        cls.prefix = os.path.join(cls.tmp.name, "prefix")
        cls.home = os.path.join(cls.tmp.name, "home")
        os.makedirs(cls.home)
        install_into(cls.prefix)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def work(self, name):
        d = os.path.join(self.tmp.name, name)
        os.makedirs(d)
        return d

    def test_layout(self):
        bins = set(os.listdir(os.path.join(self.prefix, "bin")))
        self.assertEqual(bins, set(ARGS.deliverables))
        self.assertLessEqual(bins, readme_deliverables(), "installed programs missing from README's table")
        for lib in ARGS.libraries:
            self.assertEqual(os.readlink(os.path.join(self.prefix, "lib", f"lib{lib}.so")), f"lib{lib}.so.1")
            real = os.path.realpath(os.path.join(self.prefix, "lib", f"lib{lib}.so"))
            self.assertEqual(soname(real), f"lib{lib}.so.1")
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, "lib", "pkgconfig", f"{lib}.pc")))
        for h in ("landbase.h", "ncsink.h", "nimbra_preprocess_cpu.h"):
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, "include", "tessor", h)), h)
        for rel in ("share/tessor/basemap/natural_earth_10m/ne_10m_coastline.shp",
                    "share/tessor/basemap/us_counties_5m/cb_2023_us_county_5m.shp", "share/doc/tessor/README.md"):
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, rel)), rel)
        with open(os.path.join(self.prefix, "share/doc/tessor/LICENSE.SourceSans3.md"), encoding="utf-8") as f:
            self.assertIn("SIL Open Font License", f.read())
        # Nothing installed points back into the build or source tree: text
        # files (pkg-config, CMake package) by path, binaries by RUNPATH.
        for rel in files_below(self.prefix):
            path = os.path.join(self.prefix, rel)
            if os.path.islink(path):
                continue
            if is_elf(path):
                dyn = run(["objdump", "-p", path]).stdout.decode()
                self.assertNotRegex(dyn, r"R(UN)?PATH", rel)
                continue
            with open(path, "rb") as f:
                data = f.read()
            for tree in (ARGS.build_dir, ARGS.source_dir):
                self.assertNotIn(os.fsencode(tree), data, rel)

    def test_exports_are_exactly_the_listed_names(self):
        for lib, script in ARGS.exports.items():
            installed = os.path.join(self.prefix, "lib", f"lib{lib}.so.1")
            self.assertEqual(dynamic_symbols(installed), listed_exports(script), lib)

    def test_programs_run_from_the_prefix(self):
        work = self.work("programs")
        env = clean_env(self.home)
        abi = run([os.path.join(self.prefix, "bin", "sk_netcdf"), "--abi"], cwd=work, env=env)
        self.assertTrue(abi.stdout.strip(), "sk_netcdf --abi printed nothing")
        grib = os.path.join(work, "sample.grib2")
        shutil.copy(os.path.join(ARGS.source_dir, "samples", "sample.grib2"), grib)
        run([os.path.join(self.prefix, "bin", "grib2_lister"), grib, os.path.join(work, "grib"), "1"], cwd=work, env=env)
        with open(os.path.join(work, "grib", "metadata.tsv"), encoding="utf-8") as f:
            self.assertGreater(len(f.read().splitlines()), 1)

    def test_installed_renderer_finds_its_basemap(self):
        work = self.work("render")
        shutil.copy(os.path.join(ARGS.source_dir, "samples", SAMPLE), os.path.join(work, SAMPLE))
        trace = os.path.join(self.tmp.name, "render.trace")
        installed = render_terrain(os.path.join(self.prefix, "bin", "sk_reruraro"), work, clean_env(self.home), trace)
        # The installed program read nothing of the build or source tree.
        with open(trace, encoding="utf-8", errors="replace") as f:
            opened = f.read()
        for tree in (ARGS.build_dir, ARGS.source_dir):
            self.assertNotIn(tree, opened)
        self.assertIn(os.path.join(self.prefix, "share", "tessor", "basemap"), opened)
        # The same map from the build tree with the variable pointing at its
        # linework, and without any linework at all.
        built_tool = os.path.join(ARGS.build_dir, "components", "sk-reruraro", "sk_reruraro")
        with_env = render_terrain(built_tool, work,
                                  clean_env(self.home, SKARVEL_BASEMAP_DIR=os.path.join(ARGS.build_dir, "basemap")))
        bare = render_terrain(built_tool, work, clean_env(self.home))
        self.assertEqual(installed, with_env)
        self.assertNotEqual(installed, bare)
        from PIL import Image
        import io
        import numpy as np
        a = np.asarray(Image.open(io.BytesIO(installed)).convert("RGB")).astype(int)
        b = np.asarray(Image.open(io.BytesIO(bare)).convert("RGB")).astype(int)
        # The sample lies inland: its linework is the grey county and state
        # lines drawn over the coloured field, so nearly every changed pixel
        # is greyer than the bare map's.
        changed = (a != b).any(axis=2)
        saturation = lambda img: img.max(axis=2) - img.min(axis=2)
        greyer = changed & (saturation(a) < saturation(b))
        self.assertGreater(int(changed.sum()), 1000, "no basemap linework drawn by the installed program")
        self.assertGreater(int(greyer.sum()), 0.9 * int(changed.sum()))

    def client_output(self, exe, env):
        lines = run([exe], env=env).stdout.decode().splitlines()
        self.assertEqual(lines, ["abi 1", expected_marker()], exe)

    def test_pkg_config_clients(self):
        work = self.work("pkg-config")
        pcdir = os.path.join(self.prefix, "lib", "pkgconfig")
        env = clean_env(self.home, PKG_CONFIG_PATH=pcdir, PKG_CONFIG_LIBDIR=pcdir)
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "client", "version_client.c")
        for lib, header, prefix in (("landbase", "landbase.h", "nimbra_static"),
                                    ("ncsink", "ncsink.h", "nimbra_ncwrite"),
                                    ("nimbra_preprocess_cpu", "nimbra_preprocess_cpu.h", "nimbra_preprocess_cpu")):
            with self.subTest(lib=lib):
                flags = run(["pkg-config", "--cflags", "--libs", lib], env=env).stdout.decode().split()
                exe = os.path.join(work, lib)
                run([ARGS.c_compiler, "-std=c99", "-Wall", "-Werror", f"-DCLIENT_HEADER=<{header}>",
                     f"-DCLIENT_ABI={prefix}_abi_version", f"-DCLIENT_REV={prefix}_source_rev", source, "-o", exe,
                     *flags], env=env)
                self.client_output(exe, clean_env(self.home, LD_LIBRARY_PATH=os.path.join(self.prefix, "lib")))

    def configure_client(self, build, *extra):
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "client")
        return run(["cmake", "-S", source, "-B", build, "-G", ARGS.generator, f"-DCMAKE_PREFIX_PATH={self.prefix}",
                    f"-DCMAKE_C_COMPILER={ARGS.c_compiler}", *extra], ok=False, env=clean_env(self.home))

    def test_find_package_clients(self):
        build = os.path.join(self.work("find-package"), "build")
        p = self.configure_client(build)
        self.assertEqual(p.returncode, 0, p.stdout.decode() + p.stderr.decode())
        run(["cmake", "--build", build], env=clean_env(self.home))
        for exe in ("landbase_client", "ncsink_client", "preprocess_cpu_client"):
            # The imported targets give the clients a run path to the prefix.
            self.client_output(os.path.join(build, exe), clean_env(self.home))
        # A component that does not exist fails a REQUIRED search and is named.
        p = self.configure_client(os.path.join(self.tmp.name, "find-package", "bad"), "-DWANTED=landbase;no_such")
        self.assertNotEqual(p.returncode, 0)
        self.assertIn("no_such", p.stdout.decode() + p.stderr.decode())


def deb_field(info, name):
    m = re.search(rf"^ {name}: (.*)$", info, re.M)
    return m.group(1) if m else ""


def owning_package(path):
    """The Debian package that ships a library file (merged /usr or not)."""
    candidates = [path, os.path.realpath(path)]
    for p in list(candidates):
        if p.startswith("/usr/lib/"):
            candidates.append(p[len("/usr"):])
        elif p.startswith("/lib/"):
            candidates.append("/usr" + p)
    for p in candidates:
        r = run(["dpkg", "-S", p], ok=False)
        if r.returncode == 0:
            return r.stdout.decode().split(":")[0]
    return None


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="tessor-package-")
        out = os.path.join(cls.tmp.name, "out")
        run(["cpack", "--config", os.path.join(ARGS.build_dir, "CPackConfig.cmake"), "-B", out], timeout=900)
        debs = [n for n in os.listdir(out) if n.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(out, debs[0])
        # Only the package is needed from here on: cpack's own staging tree goes.
        shutil.rmtree(os.path.join(out, "_CPack_Packages"))
        cls.prefix = os.path.join(cls.tmp.name, "prefix")
        install_into(cls.prefix)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_contents_are_an_install_under_usr(self):
        listing = run(["dpkg-deb", "-c", self.deb]).stdout.decode().splitlines()
        packaged = set()
        for line in listing:
            path = line.split(None, 5)[5].split(" -> ")[0]
            if not path.endswith("/"):
                self.assertTrue(path.startswith("./usr/"), path)
                packaged.add(path[len("./usr/"):])
        self.assertEqual(packaged, files_below(self.prefix))

    def test_depends_on_every_loaded_library(self):
        info = run(["dpkg-deb", "-I", self.deb]).stdout.decode()
        self.assertEqual(deb_field(info, "Package"), "tessor")
        depends = {d.strip().split()[0] for d in deb_field(info, "Depends").split(",") if d.strip()}
        self.assertIn("libc6", depends)
        # The libraries each program and library names itself (NEEDED), found
        # where the loader finds them; what those load in turn is their
        # packages' business.
        needed = set()
        for rel in files_below(self.prefix):
            path = os.path.join(self.prefix, rel)
            if os.path.islink(path) or not is_elf(path):
                continue
            names = re.findall(r"NEEDED\s+(\S+)", run(["objdump", "-p", path]).stdout.decode())
            ldd = run(["ldd", path]).stdout.decode()
            found = dict(re.findall(r"^\s*(\S+) => (/\S+)", ldd, re.M))
            # The loader itself is listed by its path alone.
            found.update((os.path.basename(p), p) for p in re.findall(r"^\s*(/\S+) \(", ldd, re.M))
            for name in names:
                self.assertIn(name, found, f"{rel} needs {name}, which the loader does not find")
                needed.add(found[name])
        owners = {owning_package(p) for p in needed}
        self.assertNotIn(None, owners, needed)
        self.assertLessEqual(owners, depends)

    def test_installs_into_and_removes_from_a_throwaway_root(self):
        root = os.path.join(self.tmp.name, "root")
        admin = os.path.join(root, "var", "lib", "dpkg")
        for d in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, d))
        for f in ("status", "available"):
            open(os.path.join(admin, f), "w").close()
        dpkg = ["dpkg", f"--root={root}", f"--log={os.path.join(self.tmp.name, 'dpkg.log')}", "--force-not-root",
                "--force-depends", "--force-script-chrootless"]
        env = clean_env(self.tmp.name)
        run(dpkg + ["-i", self.deb], env=env)
        usr = os.path.join(root, "usr")
        self.assertEqual(files_below(usr), files_below(self.prefix))
        abi = run([os.path.join(usr, "bin", "sk_netcdf"), "--abi"], env=env)
        self.assertTrue(abi.stdout.strip())
        run(dpkg + ["-r", "tessor"], env=env)
        left = [p for p in files_below(root) if not p.startswith("var/")]
        self.assertEqual(left, [])


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=("install", "package"))
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--source-dir", required=True)
    ap.add_argument("--deliverables", required=True)
    ap.add_argument("--libraries", required=True)
    ap.add_argument("--c-compiler", required=True)
    ap.add_argument("--generator", required=True)
    ARGS, rest = ap.parse_known_args()
    ARGS.build_dir = os.path.realpath(ARGS.build_dir)
    ARGS.source_dir = os.path.realpath(ARGS.source_dir)
    ARGS.deliverables = ARGS.deliverables.split(",")
    ARGS.exports = dict(x.split("=", 1) for x in ARGS.libraries.split(","))
    ARGS.libraries = list(ARGS.exports)
    case = InstallPrefix if ARGS.mode == "install" else DebianPackage
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(case)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
