#!/usr/bin/env bash
# Writes the seed corpora of the task input, environment reference, router
# and result JSON targets (fuzz/corpus/<target>/). Seeds are small, one case
# each; rerun after changing this list. Inputs of past findings live beside
# them under names beginning with "found-" and are left alone.
set -euo pipefail
cd "$(dirname "$0")/corpus"

seed() {  # seed <target> <name> <printf format> [args...]
  local dir=$1 name=$2
  shift 2
  mkdir -p "$dir"
  # shellcheck disable=SC2059
  printf "$@" >"$dir/$name"
}
b64() { printf '%s' "$1" | base64 -w0; }

# Task input: plain and Base64 JSON lists, the texts that decode as Base64
# but are no JSON, broken padding, line breaks, escapes and raw bytes.
t=task_input
seed $t plain '["C:\\\\Windows\\\\notepad.exe","%%TEMP%%\\\\x"]'
seed $t empty_list '[]'
seed $t null 'null'
seed $t true 'true'
seed $t null_element '[null,"a",null]'
seed $t number '["a",1]'
seed $t base64 '%s' "$(b64 '["C:\\Windows\\notepad.exe"]')"
seed $t base64_lines '%s\r\n%s\n' "$(b64 '["/tmp/a","/tmp/b"]' | cut -c1-12)" "$(b64 '["/tmp/a","/tmp/b"]' | cut -c13-)"
seed $t base64_nopad '%s' "$(b64 '["ab"]' | tr -d '=')"
seed $t base64_not_json '%s' "$(b64 'not json')"
seed $t escapes '["\\u00e9\\ud83d\\ude00\\udc80\\n\\"\\\\\\/"]'
seed $t raw_bytes '["\xff\xfe\xc3(\xe2\x82"]'
seed $t bom '\xef\xbb\xbf[]'
seed $t trailing '[] x'
seed $t truncated '["abc'
seed $t nested '[["a"]]'
seed $t trailing_nul '[null]\0\0'

# Password files with odd lines; a pattern path and a name on two lines.
w=password_file
seed $w passwd 'root:x:0:0:root:/root:/bin/bash\n# comment\n+nis::::::\nann:x:1000:1000:Ann,,,:/home/ann:/bin/sh\r\nbad line\nslash:x:1:1::/:/bin/false\nrel:x:2:2::home/rel:/bin/sh\nextra:x:3:3::/h:/bin/sh:more\n'
seed $w pattern '/home/*/.ssh/**3/k?y\n.key'
seed $w token '%%%%users.appdata%%%%\\Zoom\\*.exe\nZOOM.EXE'

# Environment references: the cases of the pattern, and near misses.
e=envref
seed $e percent '%%SystemRoot%%\\notepad.exe'
seed $e percents '%%%%TEMP%%\\x\\%%%%TEMP%%'
seed $e dollar '$HOME/x/$$X1'
seed $e two '%%A%%\\%%B%%'
seed $e adjacent '$A$B'
seed $e near_misses '100%%\\x $ $-x %%%% %%a b%%'
seed $e lower '%%fuzzx%%/$_'
seed $e unset '%%NOSUCHVAR%%\\x %%B1%%'

# Router: template, a backslash, then the path (the fuzz input's layout).
r=router
seed $r command '/filesystem/command\\x/filesystem/command'
seed $r trailing_slash '/filesystem/command\\x/filesystem/command/'
seed $r variable '/files/{id}/raw\\x/files/42/raw'
seed $r two_vars '/{a}-{b}\\x/x-y-z'
seed $r expression '/files/{id:[0-9]+}\\x/files/123'
seed $r nested_braces '/f/{id:[0-9]{3}}\\x/f/123'
seed $r unpaired '/f/{id\\x/f/1'
seed $r no_slash 'filesystem\\xfilesystem'
seed $r empty_segments '/a//{b}/\\x/a//c/'

# Result JSON: raw bytes read by a data provider; a few shapes to start from.
j=result_json
seed $j one_entry '\x01C:\\\\x\x00\x01windows\x01\x01\x7f\x01\x00\x00\x00\x10\x00\x00\x00\x01'
seed $j odd_text '\x03\xff<>&\xe2\x80\xa8\xed\xa0\x80\\\x00\x01\x01\x01\x01\x01\x01\x01\x01\x01'
seed $j times '\x02a\\\x00\x01\x01\x00\x01\xff\xff\xff\xff\xff\xff\xff\xff\x01\x00\x00\x00\x80\x01\x02\x03\x04\x05\x06\x07'

# DWARF line tables: the .debug_line sections GCC writes for a small source
# (mingw-w64 and Linux objects; DWARF 2 and 4; a file in a sub-folder so
# that the folder table is used).
d=dwarf_line
mkdir -p "$d"
src=$(mktemp -d)
trap 'rm -rf "$src"' EXIT
mkdir -p "$src/sub"
printf 'int f(int x) {\n  return x + 1;\n}\nint g(int y) {\n  if (y) return f(y);\n  return 0;\n}\n' >"$src/sub/s.c"
printf '#include "sub/s.c"\nint h(void) { return g(2); }\n' >"$src/main.c"
section() {  # section <seed name> <objcopy> <compiler and flags...>
  local name=$1 objcopy=$2
  shift 2
  (cd "$src" && "$@" -c main.c -o "$name.o" && "$objcopy" --dump-section .debug_line="$name.bin" "$name.o")
  cp "$src/$name.bin" "$d/$name"
}
section linux_v4 objcopy gcc -g1 -gdwarf-4 -O1
section linux_v2 objcopy gcc -g1 -gdwarf-2 -O0
section linux_v5 objcopy gcc -g1 -gdwarf-5 -O1
if command -v x86_64-w64-mingw32-gcc-posix >/dev/null; then
  section mingw_v4 x86_64-w64-mingw32-objcopy x86_64-w64-mingw32-gcc-posix -g1 -gdwarf-4 -O1
fi
