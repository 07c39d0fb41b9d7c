"""Builds the extension robustfit._core: the C++ core and its pybind11 binding.

The core is compiled with -O2 -ffp-contract=off (no fused multiply-adds) and
linked against the system's LAPACK and BLAS (-llapack -lblas); the results
match the CMake build and the MATLAB/Octave plug-ins bit for bit when those
resolve to the reference libraries the CMake build copies. pybind11's headers
come from Debian's pybind11-dev (/usr/include), or from the pybind11 Python
package when it is installed.
Intermediate files go to build-python/, not to CMake's build/."""

import os
from concurrent.futures import ThreadPoolExecutor

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext


def core_sources():
    """The core's sources as core_sources.txt lists them (paths relative to
    this folder, as setuptools wants them)."""
    with open("core_sources.txt", encoding="utf-8") as listing:
        lines = [line.strip() for line in listing]
    return [line for line in lines if line and not line.startswith("#")]


def pybind11_includes():
    try:
        import pybind11
    except ImportError:
        return []  # Debian's pybind11-dev: /usr/include/pybind11
    return [pybind11.get_include()]


class ParallelBuildExt(build_ext):
    """Compiles the sources of an extension in parallel, one job per CPU
    available to the process."""

    def build_extensions(self):
        compiler = self.compiler

        def compile_all(sources, output_dir=None, macros=None, include_dirs=None, debug=0,
                        extra_preargs=None, extra_postargs=None, depends=None):
            macros, objects, extra_postargs, pp_opts, build = compiler._setup_compile(
                output_dir, macros, include_dirs, sources, depends, extra_postargs)
            cc_args = compiler._get_cc_args(pp_opts, debug, extra_preargs)

            def compile_one(obj):
                source, extension = build[obj]
                compiler._compile(obj, source, extension, cc_args, extra_postargs, pp_opts)

            jobs = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else 2
            with ThreadPoolExecutor(max(1, jobs)) as pool:
                list(pool.map(compile_one, objects))
            return objects

        compiler.compile = compile_all
        for extension in self.extensions:
            extension.libraries = ["lapack", "blas"]
        super().build_extensions()


# setuptools takes the paths relative to the folder of setup.py.
os.chdir(os.path.dirname(os.path.abspath(__file__)))
os.makedirs("build-python", exist_ok=True)

setup(
    ext_modules=[
        Extension(
            "robustfit._core",
            sources=["python/robustfit_module.cpp"] + core_sources(),
            include_dirs=[".", "include"] + pybind11_includes(),
            language="c++",
            extra_compile_args=["-std=c++17", "-O2", "-g0", "-ffp-contract=off",
                                "-fvisibility=hidden"],
        )
    ],
    cmdclass={"build_ext": ParallelBuildExt},
    options={"build": {"build_base": "build-python"},
             "egg_info": {"egg_base": "build-python"}},
)
