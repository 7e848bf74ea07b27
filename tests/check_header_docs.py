#!/usr/bin/env python3
"""Checks the documentation blocks of the public header against the
declarations and the export list: every function has a block right above
it, with each parameter named and given a direction, its results, and one
interface mark; the functions marked exported, with their ordinals, are
exactly those of the export list. Every code a block names is defined,
and every result code defined is described in the result-codes block.

Usage: check_header_docs.py tulva.h exports.txt"""
import re
import sys

header, exports = sys.argv[1], sys.argv[2]
text = open(header).read()
want = {}
for line in open(exports):
    m = re.match(r'^(\d+)\s+(\w+)', line)
    if m:
        want[m.group(2)] = int(m.group(1))

# A declaration: a return type (words and stars, not a typedef), the name,
# the parameters, on one line.
FUNC = r'(?!typedef\b)[A-Za-z_][\w ]*?[ *](\w+)\(([^)]*)\);'
decl = re.compile(r'/\*\*((?:(?!\*/).)*)\*/\s*\n(' + FUNC + r')|^(' + FUNC + r')', re.S | re.M)
problems = []
defined = set(re.findall(r'^#define\s+(TULVA_\w+)', text, re.M))
types = set(re.findall(r'\}\s*(TULVA_\w+)\s*;', text)) | set(re.findall(r'\(\*(TULVA_\w+)\)', text))
known = defined | types
codes = re.search(r'/\* ---- Result codes -+(.*?)\*/(.*?)/\* ----', text, re.S)
if not codes:
    problems.append('no result-codes block')
else:
    described, block = codes.group(1), codes.group(2)
    for name in re.findall(r'^#define\s+(TULVA_\w+)', block, re.M):
        if not re.search(r'\b%s\b' % name, described):
            problems.append('%s: a result code the result-codes block does not describe' % name)
exported = {}
functions = 0
for m in decl.finditer(text):
    if m.group(5):  # a declaration without a block right above it
        problems.append('%s: no documentation block' % m.group(6))
        continue
    functions += 1
    doc, name, plist = m.group(1), m.group(3), m.group(4)
    marks = re.findall(r'Exported \(ordinal (\d+)\)\.|(Static interface)\.', doc)
    if len(marks) != 1:
        problems.append('%s: %d interface marks, want one' % (name, len(marks)))
    elif marks[0][0]:
        exported[name] = int(marks[0][0])
    if name.startswith('tulva_') and marks and marks[0][0]:
        problems.append('%s: a tulva_ function is static interface, not exported' % name)
    if '@return' not in doc:
        problems.append('%s: no @return' % name)
    for code in sorted(set(re.findall(r'\bTULVA_[A-Z][A-Z0-9_]*[A-Z0-9]\b', doc)) - known):
        problems.append('%s: names %s, which the header does not define' % (name, code))
    documented = {p for _, p in re.findall(r'@param\[(in|out|in,out)\]\s+(\w+)', doc)}
    names = [] if plist.strip() == 'void' else [re.findall(r'(\w+)\s*$', p.strip())[0] for p in plist.split(',')]
    for p in names:
        if p not in documented:
            problems.append('%s: parameter %s has no @param[in|out|in,out]' % (name, p))
    for p in documented:
        if p not in names:
            problems.append('%s: @param %s is not a parameter' % (name, p))

for name in sorted(set(want) | set(exported)):
    if want.get(name) != exported.get(name):
        problems.append('%s: export list says %s, header says %s' %
                        (name, want.get(name, 'not exported'), exported.get(name, 'not exported')))

if functions == 0:
    problems.append('no documented function found')
for p in problems:
    print(p)
if problems:
    sys.exit(1)
print('%d functions documented; %d marked exported, as the list' % (functions, len(exported)))
