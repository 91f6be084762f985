#!/usr/bin/env python3
"""devhost's include rules: every include of its own headers is written from tools/devhost/src
(never with ../), and no two modules (a header and its source) include each other, directly or
through others. Prints each breach and exits 1.
    include_rules.py SRC_DIR"""
import os
import re
import sys

src = sys.argv[1]
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
modules = {}  # "demo/Demo" -> set of modules it includes
problems = []
for folder, _, names in os.walk(src):
    for name in names:
        if not name.endswith(('.h', '.cpp')):
            continue
        path = os.path.join(folder, name)
        module = os.path.splitext(os.path.relpath(path, src))[0]
        edges = modules.setdefault(module, set())
        with open(path, encoding='utf-8') as f:
            for target in include.findall(f.read()):
                if '..' in target.split('/'):
                    problems.append(f'{os.path.relpath(path, src)}: #include "{target}" climbs with ../')
                    continue
                if not os.path.exists(os.path.join(src, target)) and \
                        os.path.exists(os.path.join(folder, target)) and folder != src:
                    problems.append(f'{os.path.relpath(path, src)}: #include "{target}" is not written from src/')
                if os.path.exists(os.path.join(src, target)):
                    other = os.path.splitext(target)[0]
                    if other != module:
                        edges.add(other)

# A cycle shows as a module reached again while its own includes are still being followed.
state = {}
stack = []
def visit(module):
    state[module] = 'open'
    stack.append(module)
    for other in sorted(modules.get(module, ())):
        if state.get(other) == 'open':
            cycle = stack[stack.index(other):] + [other]
            problems.append('include cycle: ' + ' -> '.join(cycle))
        elif other not in state:
            visit(other)
    stack.pop()
    state[module] = 'done'

for module in sorted(modules):
    if module not in state:
        visit(module)
for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
