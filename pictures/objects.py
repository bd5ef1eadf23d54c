# Draws the objects of each program as they are in memory, from what gdb reads
# in the debug build: run by draw.cmake, as
#
#   gdb -nx -batch -x objects.py   with BUILD_DIR, SOURCE_DIR and OUT_DIR set
#
# For each program it stops at a line of the listing, reads the size and the
# offset of each member of the objects named, the holes between them, their
# values and where the objects lie from one another, and writes PROGRAM.dot
# into OUT_DIR for Graphviz to draw. Nothing that changes from run to run,
# such as an address, is written.
import decimal
import html
import os
import re
import struct
import sys
import textwrap

import gdb

SOURCE_DIR = os.environ["SOURCE_DIR"]
BUILD_DIR = os.environ["BUILD_DIR"]
OUT_DIR = os.environ["OUT_DIR"]

# What each picture shows: where the program stops (the line that holds the
# text, the first such line or, with a number, that one of them), on which
# input, and the objects: expressions in the frame it stops in, or in the
# frame of its caller when they start with "caller:", each shown by its name
# or by the one after " as ".
PICTURES = [
    dict(program="local_class_demo", stop=("std::cout << \"After", 1), finish_line=True,
         objects=["m1"],
         about="m1, the one object of the local class multiply, which exists only inside mul, "
               "once show has stored the product"),
    dict(program="object_argument_demo", stop=("a = m1.a * m2.a;", 1), finish_line=True,
         objects=["caller:M1", "caller:M2", "caller:M3", "m1", "m2"],
         about="M3.mul(M1, M2) running: m1 and m2 are copies of M1 and M2, made for the call "
               "at other addresses, and this is M3, which gets their product"),
    dict(program="static_data_demo", stop=("d1.show();", 2),
         objects=["d1", "d2", "d3"], statics=["static_demo::a"],
         about="after d2.input(20): the one static_demo::a, outside every object, holds 20 for "
               "d1, d2 and d3 alike; an object with no other member still takes a byte"),
    dict(program="static_function_demo", stop=("static_demo::show();", 1),
         objects=["d1", "d2"], statics=["static_demo::a"],
         about="before the static function show is called, with no object: it reaches only "
               "static_demo::a, which d2 set last"),
    dict(program="employee_demo", stop=("e[i].show();", 1), input="tests/employee_demo/sample.in",
         objects=["e[0]", "e[1]", "e[2]"],
         about="the array e of three employee objects, side by side, once all three are read "
               "from the sample input"),
    dict(program="customer_demo", stop=("return 0;", 1), input="tests/customer_demo/sample.in",
         objects=["c1", "c2", "c3"],
         about="the three customer objects, each filled and echoed in turn from the sample input"),
    dict(program="object_assign_demo", stop=("std::cout << \"The value", 1),
         objects=["a1", "a2"],
         about="after a2 = a1: a2 holds a copy of the bytes of a1, in storage of its own"),
    dict(program="average_demo", stop=("std::cout << \"The average", 1),
         input="tests/average_demo/sample.in", objects=["caller:a1"],
         about="a1, the one average object, in show, once avrg has stored the average of the "
               "sample input in d"),
]


def stop_line(program, text, occurrence):
    with open(os.path.join(SOURCE_DIR, program, "main.cpp"), encoding="utf-8") as source:
        lines = [number for number, line in enumerate(source, 1) if text in line]
    if len(lines) < occurrence:
        raise gdb.GdbError(f"{program}/main.cpp has no line {occurrence} that holds {text!r}")
    return lines[occurrence - 1]


def compiler():
    """The compiler and system, as the debug information names them."""
    producer = gdb.execute("info source", to_string=True)
    found = re.search(r"Producer is GNU C\+\+\d+ (\d+\.\d+)", producer)
    version = f"GCC {found.group(1)}" if found else "the compiler of the debug build"
    machine = os.uname()
    return f"{version}, {machine.machine} {machine.sysname}"


def shown_value(value):
    kind = value.type.strip_typedefs()
    if kind.code == gdb.TYPE_CODE_ARRAY and kind.target().sizeof == 1:
        raw = bytes(int(value[i]) & 0xFF for i in range(kind.sizeof))
        text = raw.split(b"\0", 1)[0].decode("utf-8", "replace")
        rest = kind.sizeof - len(text.encode()) - 1
        return f'"{text}", a null, then {rest} bytes of 0' if rest > 0 else f'"{text}" and a null'
    if kind.code == gdb.TYPE_CODE_FLT and kind.sizeof == 4:
        raw = bytes(gdb.selected_inferior().read_memory(int(value.address), 4))
        bits = int.from_bytes(raw, sys.byteorder)
        exact = decimal.Decimal(struct.unpack("=f", raw)[0])
        return f"{float(value):g} as printed: exactly {exact}, bits 0x{bits:08X}"
    return str(value)


def declaration(field):
    """A member as the listing declares it, such as "char name[30]"."""
    kind = field.type.strip_typedefs()
    if kind.code == gdb.TYPE_CODE_ARRAY:
        return f"{kind.target()} {field.name}[{kind.sizeof // kind.target().sizeof}]"
    return f"{field.type} {field.name}"


def object_rows(value):
    """The rows of one object: its data members in order, and the holes
    between and after them; none for an object with no data member."""
    kind = value.type.strip_typedefs()
    rows, at = [], 0
    for field in kind.fields():
        if not hasattr(field, "bitpos"):
            continue  # a static member: in no object
        offset, size = field.bitpos // 8, field.type.sizeof
        if offset > at:
            rows.append(("hole", at, offset - at, None))
        rows.append((declaration(field), offset, size, shown_value(value[field.name])))
        at = offset + size
    if rows and kind.sizeof > at:
        rows.append(("hole", at, kind.sizeof - at, None))
    return rows


def plural(count, word):
    return f"{count} {word}" + ("" if count == 1 else "s")


def label(name, value, place):
    kind = value.type.strip_typedefs()
    cells = [f'<tr><td colspan="4" bgcolor="#dde8f6"><b>{html.escape(name)}</b>: '
             f'{html.escape(str(value.type))}, {plural(kind.sizeof, "byte")}</td></tr>',
             f'<tr><td colspan="4"><i>{html.escape(place)}</i></td></tr>']
    rows = object_rows(value)
    if rows:
        cells.append('<tr><td><i>offset</i></td><td><i>member</i></td>'
                     '<td><i>size</i></td><td><i>value</i></td></tr>')
    else:
        cells.append('<tr><td colspan="4">no data member of its own:<br/>the byte that every '
                     'object takes, so that each has an address of its own</td></tr>')
    for member, offset, size, shown in rows:
        if member == "hole":
            cells.append(f'<tr><td>{offset}</td><td bgcolor="#eeeeee"><i>a hole</i></td>'
                         f'<td bgcolor="#eeeeee">{size}</td><td bgcolor="#eeeeee"><i>padding, '
                         'so that what follows starts at a multiple of its alignment</i>'
                         '</td></tr>')
        else:
            cells.append(f'<tr><td>{offset}</td><td>{html.escape(member)}</td><td>{size}</td>'
                         f'<td>{html.escape(shown)}</td></tr>')
    return ('<<table border="0" cellborder="1" cellspacing="0" cellpadding="4">'
            + "".join(cells) + "</table>>")


def draw(picture):
    program = picture["program"]
    gdb.execute(f"file {os.path.join(BUILD_DIR, program)}", to_string=True)
    line = stop_line(program, *picture["stop"])
    gdb.execute(f"break {program}/main.cpp:{line}", to_string=True)
    stdin = os.path.join(SOURCE_DIR, picture["input"]) if "input" in picture else "/dev/null"
    gdb.execute(f"run < {stdin} > /dev/null", to_string=True)
    if picture.get("finish_line"):
        gdb.execute("next", to_string=True)
    frame = gdb.selected_frame()
    shown_line = frame.find_sal().line
    nodes, first = [], {}
    for number, wanted in enumerate(picture["objects"]):
        in_caller = wanted.startswith("caller:")
        expression, _, name = wanted.removeprefix("caller:").partition(" as ")
        name = name or expression
        owner = frame.older() if in_caller else frame
        owner.select()
        value = gdb.parse_and_eval(expression)
        frame.select()
        function = owner.function().print_name
        # Where an object lies is said from the first object of its function:
        # an address itself changes from run to run.
        address = int(value.address)
        if function in first:
            base_name, base = first[function]
            distance = address - base
            side = "after" if distance > 0 else "before"
            place = f"in {function}, {plural(abs(distance), 'byte')} {side} {base_name}"
        else:
            others = ", ".join(first)
            first[function] = (name, address)
            place = f"in {function}"
            if others:
                place += f", apart from the objects of {others}"
        # Values are read from the running program: now, before it ends.
        nodes.append((f"object{number}", label(name, value, place)))
    statics = []
    for expression in picture.get("statics", []):
        value = gdb.parse_and_eval(expression)
        statics.append((expression, str(value), value.type.sizeof))
    made_by = compiler()
    gdb.execute("kill", to_string=True)
    gdb.execute("delete", to_string=True)

    about = textwrap.wrap(f"{program}, stopped at line {shown_line} of main.cpp: "
                          f"{picture['about']}.", 80)
    about.append(f"Sizes and offsets as {made_by} lays them out: another compiler or "
                 "system may differ.")
    title = "".join(html.escape(line) + '<br align="left"/>' for line in about)
    # Laid out from left to right, objects with no edge between them stand in
    # a column, as one after another in memory.
    dot = ['digraph objects {', '  rankdir=LR;', '  bgcolor="white";',
           '  graph [fontname="DejaVu Sans", fontsize=12, labeljust="l"];',
           '  node [shape=plaintext, fontname="DejaVu Sans", fontsize=11];',
           f'  label=<{title}>;', '  labelloc="t";']
    for node, shown in nodes:
        dot.append(f'  {node} [label={shown}];')
    # The objects in one column, in the order the picture names them.
    names = [node for node, _ in nodes]
    dot.append(f'  {{ rank=same; {"; ".join(names)}; }}')
    for above, below in zip(names, names[1:]):
        dot.append(f'  {above} -> {below} [style=invis];')
    for number, (expression, shown, size) in enumerate(statics):
        dot.append(f'  static{number} [label=<<table border="0" cellborder="1" cellspacing="0" '
                   f'cellpadding="4"><tr><td bgcolor="#f6e8c8"><b>{html.escape(expression)}</b>: '
                   f'int, {size} bytes</td></tr><tr><td><i>a static data member: one variable '
                   f'for the class, outside every object</i></td></tr><tr><td>value '
                   f'{html.escape(shown)}</td></tr></table>>];')
        for node, _ in nodes:
            dot.append(f'  {node} -> static{number} [style=dashed, arrowhead=open];')
    dot.append("}")
    with open(os.path.join(OUT_DIR, f"{program}.dot"), "w", encoding="utf-8") as out:
        out.write("\n".join(dot) + "\n")


gdb.execute("set pagination off")
gdb.execute("set confirm off")
gdb.execute("set debuginfod enabled off")
gdb.execute(f"cd {SOURCE_DIR}")
for each in PICTURES:
    draw(each)
