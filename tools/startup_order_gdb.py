# Run by tools/startup-order.sh inside gdb (gdb -batch -x): stops once at
# the first instruction of every function of the program, runs it with
# $ORDER_ARGS (the arguments and redirections of gdb's run command), and
# writes the names of the functions reached, in the order first reached,
# to $ORDER_OUT. The program runs natively, so the functions are those the
# processor's own choice of variants (memcpy and the like) picks.
import os
import subprocess

import gdb

exe = gdb.current_progspace().filename
names = {}
nm = subprocess.check_output(["nm", "--defined-only", exe], text=True)
for line in nm.splitlines():
    parts = line.split()
    if len(parts) == 3 and parts[1] in "tTwWiI":
        names.setdefault(int(parts[0], 16), []).append(parts[2])

gdb.execute("set pagination off")
gdb.execute("set confirm off")
gdb.execute("starti " + os.environ["ORDER_ARGS"])
reached = [int(gdb.parse_and_eval("$pc"))]  # the entry point, where starti stops
for addr in names:
    if addr != reached[0]:
        gdb.Breakpoint("*0x%x" % addr, internal=True, temporary=True).silent = True
while True:
    try:
        gdb.execute("continue", to_string=True)
    except gdb.error:
        break  # the program has ended
    if not gdb.selected_inferior().pid:
        break
    reached.append(int(gdb.parse_and_eval("$pc")))

with open(os.environ["ORDER_OUT"], "w") as out:
    for addr in reached:
        for name in names.get(addr, []):
            out.write(name + "\n")
