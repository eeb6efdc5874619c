# SPDX-License-Identifier: MIT
"""The test command's scripts, for the tests that run it in a stand-in
checkout."""
import os
import shutil

# The test command's scripts, as a stand-in checkout holds them.
SCRIPTS = ["tests/run_all.sh", "tests/install_packages.sh", "tests/qvtest/not_run.py"]


def copy_test_command(source, tree):
    """Copies the test command's scripts from the checkout `source` into
    the same places under `tree`."""
    for script in SCRIPTS:
        os.makedirs(os.path.dirname(os.path.join(tree, script)), exist_ok=True)
        shutil.copy(os.path.join(source, script), os.path.join(tree, script))
