#!/usr/bin/python3
"""The suite as a user installs it.

    install_test.py install|package --build-dir B --source-dir S --deliverables a,b,...
                    --libraries x,y,... --c-compiler CC --generator G

install: `cmake --install` into a temporary prefix; the programs run from
there with no asset variable set and a trace shows they open nothing of the
build or source tree; outside clients build against the installed libraries
with pkg-config and with find_package.

package: the Debian packages built by packaging/make-debs into a temporary
folder: together their files are those of an install (plus each package's
copyright and changelog), each one's dependencies name the package of every
library its files load, the library packages carry shlibs, symbols and the
ldconfig trigger, lintian reports no error, no warning and no hardening tag
of any level, and they install into and remove from a throw-away root
cleanly.

Every temporary folder is removed at the end."""

import argparse
import gzip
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


def lib(*parts):
    """A path below the installed library folder (lib/<multiarch>)."""
    return os.path.join(ARGS.libdir, *parts)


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
        for name in ARGS.libraries:
            self.assertEqual(os.readlink(os.path.join(self.prefix, lib(f"lib{name}.so"))), f"lib{name}.so.1")
            real = os.path.realpath(os.path.join(self.prefix, lib(f"lib{name}.so")))
            self.assertEqual(soname(real), f"lib{name}.so.1")
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, lib("pkgconfig", f"{name}.pc"))))
        for h in ("landbase.h", "ncsink.h", "nimbra_preprocess_cpu.h"):
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, "include", "tessor", h)), h)
        for rel in ("share/tessor/basemap/natural_earth_10m/ne_10m_coastline.shp",
                    "share/tessor/basemap/us_counties_5m/cb_2023_us_county_5m.shp", "share/doc/tessor/README.md"):
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, rel)), rel)
        with open(os.path.join(self.prefix, "share/doc/tessor/LICENSE.SourceSans3.md"), encoding="utf-8") as f:
            self.assertIn("SIL Open Font License", f.read())
        with open(os.path.join(self.prefix, "share/doc/tessor/copyright"), encoding="utf-8") as f:
            self.assertTrue(f.read().startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"))
        # The shared libraries are in the multiarch folder the loader and
        # pkg-config of this system search.
        arch = run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).stdout.decode().strip()
        self.assertEqual(ARGS.libdir, f"lib/{arch}")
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
        for name, script in ARGS.exports.items():
            installed = os.path.join(self.prefix, lib(f"lib{name}.so.1"))
            self.assertEqual(dynamic_symbols(installed), listed_exports(script), name)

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
        # The same map from the build tree with no variable set (the program
        # finds the build's linework in assets/basemap above its folder), and
        # without any linework at all from a copy of it outside both trees.
        built_tool = os.path.join(ARGS.build_dir, "components", "sk-reruraro", "sk_reruraro")
        built = render_terrain(built_tool, work, clean_env(self.home))
        outside = os.path.join(self.tmp.name, "outside")
        os.makedirs(outside)
        bare = render_terrain(shutil.copy(built_tool, outside), work, clean_env(self.home))
        self.assertEqual(installed, built)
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

    def test_build_tree_bin_links_every_program(self):
        # build/bin puts the build's programs on PATH: a link to each
        # deliverable, and the renderer called by its bare name through it
        # draws the installed program's map (its linework found in the
        # build tree's assets/basemap).
        bin_dir = os.path.join(ARGS.build_dir, "bin")
        self.assertEqual(set(os.listdir(bin_dir)), set(ARGS.deliverables))
        for name in ARGS.deliverables:
            path = os.path.join(bin_dir, name)
            self.assertTrue(os.path.islink(path), name)
            real = os.path.realpath(path)
            self.assertTrue(real.startswith(ARGS.build_dir + os.sep), real)
            self.assertEqual(os.path.basename(real), name)
            self.assertTrue(is_elf(real) and os.access(real, os.X_OK), real)
        work = self.work("bin")
        shutil.copy(os.path.join(ARGS.source_dir, "samples", SAMPLE), os.path.join(work, SAMPLE))
        env = clean_env(self.home)
        env["PATH"] = bin_dir + os.pathsep + env["PATH"]
        tool = shutil.which("sk_reruraro", path=env["PATH"])
        self.assertEqual(tool, os.path.join(bin_dir, "sk_reruraro"))
        installed = render_terrain(os.path.join(self.prefix, "bin", "sk_reruraro"), work, clean_env(self.home))
        self.assertEqual(render_terrain(tool, work, env), installed)

    def client_output(self, exe, env):
        lines = run([exe], env=env).stdout.decode().splitlines()
        self.assertEqual(lines, ["abi 1", expected_marker()], exe)

    def test_pkg_config_clients(self):
        work = self.work("pkg-config")
        pcdir = os.path.join(self.prefix, lib("pkgconfig"))
        env = clean_env(self.home, PKG_CONFIG_PATH=pcdir, PKG_CONFIG_LIBDIR=pcdir)
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "client", "version_client.c")
        for name, header, prefix in (("landbase", "landbase.h", "nimbra_static"),
                                     ("ncsink", "ncsink.h", "nimbra_ncwrite"),
                                     ("nimbra_preprocess_cpu", "nimbra_preprocess_cpu.h", "nimbra_preprocess_cpu")):
            with self.subTest(lib=name):
                flags = run(["pkg-config", "--cflags", "--libs", name], env=env).stdout.decode().split()
                exe = os.path.join(work, name)
                run([ARGS.c_compiler, "-std=c99", "-Wall", "-Werror", f"-DCLIENT_HEADER=<{header}>",
                     f"-DCLIENT_ABI={prefix}_abi_version", f"-DCLIENT_REV={prefix}_source_rev", source, "-o", exe,
                     *flags], env=env)
                self.client_output(exe, clean_env(self.home, LD_LIBRARY_PATH=os.path.join(self.prefix, lib())))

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


def deb822(text):
    """The paragraphs of a deb822 text as lists of (field, value) in order."""
    out, cur = [], []
    for line in text.split("\n"):
        if not line.strip():
            if cur:
                out.append(cur)
            cur = []
        elif line[0] in " \t":
            cur[-1] = (cur[-1][0], cur[-1][1] + "\n" + line[1:])
        else:
            key, _, value = line.partition(":")
            cur.append((key, value.strip()))
    if cur:
        out.append(cur)
    return out


def debian_source(name):
    with open(os.path.join(ARGS.source_dir, "packaging", "debian", name), encoding="utf-8") as f:
        return f.read()


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="tessor-package-")
        out = os.path.join(cls.tmp.name, "out")
        p = run(["/usr/bin/python3", os.path.join(ARGS.source_dir, "packaging", "make-debs"),
                 "--build-dir", ARGS.build_dir, "--out", out], timeout=900)
        cls.debs = {}
        for path in p.stdout.decode().split():
            info = run(["dpkg-deb", "-f", path, "Package"]).stdout.decode().strip()
            cls.debs[info] = path
        assert sorted(os.listdir(out)) == sorted(os.path.basename(d) for d in cls.debs.values()), os.listdir(out)
        cls.control = {}
        for name, path in cls.debs.items():
            d = os.path.join(cls.tmp.name, "control", name)
            os.makedirs(os.path.dirname(d), exist_ok=True)
            run(["dpkg-deb", "-e", path, d])
            cls.control[name] = d
        cls.prefix = os.path.join(cls.tmp.name, "prefix")
        install_into(cls.prefix)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def field(self, package, name):
        return deb_field(run(["dpkg-deb", "-I", self.debs[package]]).stdout.decode(), name)

    def contents(self, package):
        """Files and links of a package, as paths below /usr."""
        listing = run(["dpkg-deb", "-c", self.debs[package]]).stdout.decode().splitlines()
        out = set()
        for line in listing:
            path = line.split(None, 5)[5].split(" -> ")[0]
            if not path.endswith("/"):
                self.assertTrue(path.startswith("./usr/"), path)
                out.add(path[len("./usr/"):])
        return out

    def test_the_packages_of_the_control_file(self):
        names = [dict(p)["Package"] for p in deb822(debian_source("control"))[1:]]
        runtime = sorted(re.sub(r"_", "-", f"lib{n}1") for n in ARGS.libraries)
        self.assertEqual(sorted(names), sorted(["tessor", "tessor-data", "libtessor-dev"] + runtime))
        self.assertEqual(sorted(self.debs), sorted(names))
        descriptions = [self.field(n, "Description").split("\n")[0] for n in names]
        self.assertEqual(len(set(descriptions)), len(descriptions), descriptions)

    def test_contents_are_an_install_under_usr(self):
        owner = {}
        for name in self.debs:
            for path in self.contents(name):
                self.assertNotIn(path, owner, f"{path} is in {owner.get(path)} and {name}")
                owner[path] = name
        # Each package adds its copyright and changelog to what an install holds.
        debian_files = {f"share/doc/{n}/{f}" for n in self.debs for f in ("copyright", "changelog.gz")}
        self.assertEqual(set(owner), files_below(self.prefix) | debian_files)
        for path, name in owner.items():
            if path.startswith("bin/") or re.match(r"share/man/man[15]/", path):
                self.assertEqual(name, "tessor", path)
            elif path.startswith("share/tessor/"):
                self.assertEqual(name, "tessor-data", path)
            elif path.startswith(("include/", lib("pkgconfig") + "/", lib("cmake") + "/", "share/man/man3/")) or \
                    re.fullmatch(re.escape(lib()) + r"/lib[^/]+\.so", path):
                self.assertEqual(name, "libtessor-dev", path)
            elif path.startswith(lib() + "/"):
                self.assertRegex(name, r"^lib[a-z0-9-]+\d$", path)
            if path.startswith("share/man/"):
                self.assertTrue(path.endswith(".gz"), path)
        # Every program has its manual page.
        for prog in ARGS.deliverables:
            self.assertEqual(owner.get(f"share/man/man1/{prog}.1.gz"), "tessor", prog)

    def test_depends_on_every_loaded_library(self):
        # The libraries each program and library names itself (NEEDED), found
        # where the loader finds them; what those load in turn is their
        # packages' business.
        for package in self.debs:
            depends = {d.strip().split()[0] for d in self.field(package, "Depends").split(",") if d.strip()}
            needed = set()
            for rel in self.contents(package):
                path = os.path.join(self.prefix, rel)
                if not os.path.isfile(path) or os.path.islink(path) or not is_elf(path):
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
            self.assertLessEqual(owners, depends, package)
            if needed:
                self.assertIn("libc6", depends, package)
        version = self.field("tessor", "Version")
        self.assertIn(f"tessor-data (= {version})", self.field("tessor", "Depends"))

    def test_library_packages(self):
        dev_depends = self.field("libtessor-dev", "Depends")
        version = self.field("tessor", "Version")
        for name, script in ARGS.exports.items():
            package = re.sub(r"_", "-", f"lib{name}1")
            with self.subTest(package=package):
                so = f"lib{name}.so.1"
                real = os.path.realpath(os.path.join(self.prefix, lib(so)))
                self.assertIn(lib(os.path.basename(real)), self.contents(package))
                self.assertIn(lib(so), self.contents(package))
                self.assertIn(lib(f"lib{name}.so"), self.contents("libtessor-dev"))
                self.assertIn(f"{package} (= {version})", dev_depends)
                self.assertEqual(self.field(package, "Multi-Arch"), "same")
                self.assertEqual(self.field(package, "Section"), "libs")
                control = self.control[package]
                with open(os.path.join(control, "shlibs"), encoding="utf-8") as f:
                    self.assertEqual(f.read(), f"lib{name} 1 {package} (>= {version})\n")
                with open(os.path.join(control, "triggers"), encoding="utf-8") as f:
                    self.assertEqual(f.read(), "activate-noawait ldconfig\n")
                with open(os.path.join(control, "symbols"), encoding="utf-8") as f:
                    lines = f.read().splitlines()
                self.assertEqual(lines[0], f"{so} {package} #MINVER#")
                self.assertEqual(lines[1], "* Build-Depends-Package: libtessor-dev")
                symbols = {re.fullmatch(r" (\S+)@Base \S+", line).group(1) for line in lines[2:]}
                self.assertEqual(symbols, listed_exports(script))
                # The trigger runs ldconfig: no maintainer script does.
                for script_name in ("preinst", "postinst", "prerm", "postrm"):
                    self.assertFalse(os.path.exists(os.path.join(control, script_name)), script_name)

    def test_copyright_and_changelog(self):
        copyright_text = debian_source("copyright")
        changelog = debian_source("changelog")
        paragraphs = [dict(p) for p in deb822(copyright_text)]
        self.assertEqual(paragraphs[0]["Format"],
                         "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        files = [p for p in paragraphs[1:] if "Files" in p]
        licences = {p["License"].split("\n")[0]: p["License"] for p in paragraphs[1:] if "Files" not in p}
        self.assertEqual(files[0]["Files"], "*")
        for p in files:
            self.assertTrue(p.get("Copyright"), p["Files"])
            for short in re.split(r"\s+(?:and|or)\s+", p["License"].split("\n")[0]):
                self.assertIn(short, licences, p["Files"])
                self.assertIn("\n", licences[short], f"{short} has no text")
        self.assertIn("SIL OPEN FONT LICENSE Version 1.1", licences["OFL-1.1"])
        # Every file of the basemap's layers is covered by a paragraph that
        # names its sources (its SHA256SUMS is the project's own).
        patterns = [(p, pat) for p in files for pat in p["Files"].split()]
        for path in self.contents("tessor-data"):
            if not re.match(r"share/tessor/basemap/[^/]+/", path):
                continue
            last = None
            for p, pat in patterns:
                if re.fullmatch(re.escape(pat).replace(r"\*", ".*"), "usr/" + path):
                    last = p
            self.assertIsNotNone(last, path)
            self.assertNotEqual(last["Files"], "*", path)
            self.assertRegex(last["Copyright"], r"Natural Earth|Census Bureau", path)
        fonts = [p for p in files if "SourceSans3-Regular.ttf" in p["Files"]]
        self.assertEqual(len(fonts), 1)
        self.assertEqual(fonts[0]["License"], "OFL-1.1")
        version = run(["dpkg-parsechangelog", "-l", os.path.join(ARGS.source_dir, "packaging", "debian", "changelog"),
                       "-SVersion"]).stdout.decode().strip()
        for name in self.debs:
            self.assertEqual(self.field(name, "Version"), version)
            root = os.path.join(self.tmp.name, "unpacked", name)
            os.makedirs(root)
            run(["dpkg-deb", "-x", self.debs[name], root])
            with open(os.path.join(root, "usr/share/doc", name, "copyright"), encoding="utf-8") as f:
                self.assertEqual(f.read(), copyright_text, name)
            with gzip.open(os.path.join(root, "usr/share/doc", name, "changelog.gz"), "rt", encoding="utf-8") as f:
                self.assertEqual(f.read(), changelog, name)
            shutil.rmtree(root)

    def test_lintian_reports_no_error_no_warning_and_no_hardening_tag(self):
        if shutil.which("lintian") is None:
            self.fail("lintian is not installed: run scripts/install-deps")
        # The informational tags and the overridden ones are shown too: a
        # missing hardening flag (hardening-no-bindnow,
        # hardening-no-fortify-functions) is only informational.
        p = run(["lintian", "--tag-display-limit", "0", "--display-info", "--show-overrides",
                 *sorted(self.debs.values())], ok=False, env=clean_env(self.tmp.name))
        out = p.stdout.decode(errors="replace")
        tags = [line for line in out.splitlines()
                if re.match(r"^[EW]: ", line) or re.match(r"^[A-Z]: [^:]+: hardening-", line)]
        self.assertEqual(tags, [], out)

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
        run(dpkg + ["-i", *sorted(self.debs.values())], env=env)
        usr = os.path.join(root, "usr")
        every = set().union(*(self.contents(n) for n in self.debs))
        self.assertEqual(files_below(usr), every)
        abi = run([os.path.join(usr, "bin", "sk_netcdf"), "--abi"], env=env)
        self.assertTrue(abi.stdout.strip())
        run(dpkg + ["-r", *sorted(self.debs)], env=env)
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
    ap.add_argument("--libdir", required=True)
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
