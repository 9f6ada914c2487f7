"""Configuring the project in a folder of a test's own, as the settings
tests do for each row of their tables: `cmake -S <source> -B <work>/<name>`
with the cross toolchain, the build type and the row's settings (and a
product file as -C), its output read back as one line."""

import shutil
import subprocess
from pathlib import Path


class Configurer:
    """Configures in numbered folders below `work` (case1, case2, ...)
    unless a row names its own."""

    def __init__(self, source, work, toolchain, timeout=120):
        self.source, self.work, self.toolchain, self.timeout = str(source), Path(work), str(toolchain), timeout
        self.count = 0

    def __call__(self, settings, name=None, product_file=None, fresh=True):
        """Configures with `settings` in a fresh folder (or again in `name`'s,
        with fresh=False), with `product_file` as -C when given; (status,
        output with its blanks folded, folder)."""
        self.count += 1
        folder = self.work / (name or "case%d" % self.count)
        if fresh:
            shutil.rmtree(folder, ignore_errors=True)
        command = ["cmake", "-S", self.source, "-B", str(folder), "-DCMAKE_TOOLCHAIN_FILE=%s" % self.toolchain,
                   "-DCMAKE_BUILD_TYPE=MinSizeRel"] + ["-D%s=%s" % item for item in settings.items()]
        if product_file:
            command += ["-C", str(product_file)]
        run = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             timeout=self.timeout)
        return run.returncode, " ".join(run.stdout.decode("utf-8", "replace").split()), folder
