#!/usr/bin/python3
"""Fails when a source file under src/ includes what its layer may not use.

Each folder of src/ is one layer. A quoted include names the folder it comes
from ("calc/FloatText.h"), or, without a folder, a file of the includer's own
folder. A layer may include its own folder and the folders listed for it
below; the layers marked as without widgets may not include any header of
QtWidgets either. Every refused include is printed as file:line: text, with
what the layer may include, and the exit status is 1.

Usage: tools/check-layers.py [SOURCE_ROOT]   (default: the src/ of this checkout)
"""
import os
import re
import sys

# Folder (relative to src/) -> the other folders it may include from.
ALLOWED = {
    "calc": [],
    "modbus": [],
    "settings": ["calc"],
    "widgets": ["calc"],
    "device": ["calc", "modbus", "settings"],
    "plc": ["calc", "modbus", "settings"],
    # The calibration records database, on values.
    "records": ["calc", "settings", "device"],
    # The windows and dialogs, and the views of the device and PLC links.
    "ui": ["calc", "modbus", "settings", "widgets", "device", "plc", "records"],
    "app/trend": ["calc", "device", "records", "widgets"],
    # The program without a window: start-up and the links composed on values.
    "service": ["calc", "modbus", "settings", "device", "plc", "records"],
    "app": ["calc", "modbus", "settings", "widgets", "device", "plc", "records", "ui", "app/trend", "service"],
}
# Layers that link no QtWidgets.
WITHOUT_WIDGETS = {"calc", "modbus", "settings", "device", "plc", "records", "service"}

QUOTED = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
ANGLED = re.compile(r'^\s*#\s*include\s+<([^>]+)>')


def widget_headers():
    """The names of QtWidgets' headers, from the installed Qt (e.g. QWidget)."""
    for root in ("/usr/include/x86_64-linux-gnu/qt6/QtWidgets", "/usr/include/qt6/QtWidgets",
                 "/usr/include/aarch64-linux-gnu/qt6/QtWidgets"):
        if os.path.isdir(root):
            return {name for name in os.listdir(root) if not name.endswith(".h")}
    return set()


def layer_of(rel_dir):
    """The layer a folder belongs to: its longest listed prefix."""
    best = None
    for layer in ALLOWED:
        if rel_dir == layer or rel_dir.startswith(layer + "/"):
            if best is None or len(layer) > len(best):
                best = layer
    return best


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    src = os.path.normpath(src)
    widgets = widget_headers()
    refused = []
    for dirpath, _, files in os.walk(src):
        rel_dir = os.path.relpath(dirpath, src).replace(os.sep, "/")
        layer = layer_of(rel_dir)
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(dirpath, name)
            if layer is None:
                if rel_dir != ".":
                    refused.append(f"{os.path.relpath(path)}: the folder {rel_dir} is no known layer")
                continue
            may = [layer] + ALLOWED[layer]
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    where = f"{os.path.relpath(path)}:{number}: {line.strip()}"
                    m = QUOTED.match(line)
                    if m:
                        target = m.group(1)
                        if "/" not in target:
                            if not os.path.exists(os.path.join(dirpath, target)):
                                refused.append(f"{where}  (no such file in {rel_dir})")
                            continue
                        folder = os.path.dirname(target)
                        if layer_of(folder) not in may:
                            refused.append(f"{where}  ({layer} may include {', '.join(may)})")
                        continue
                    m = ANGLED.match(line)
                    if m and layer in WITHOUT_WIDGETS:
                        header = m.group(1)
                        if header.startswith("QtWidgets/") or header in widgets:
                            refused.append(f"{where}  ({layer} uses no QtWidgets)")
    if refused:
        print("Includes across the layers' boundaries:")
        for r in refused:
            print("  " + r)
        return 1
    print("layers: every include stays within its layer's allowed folders")
    return 0


if __name__ == "__main__":
    sys.exit(main())
