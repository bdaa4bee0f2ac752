#!/bin/sh
# Writes the seed inputs of the input parser's fuzz target: keys, mouse
# reports, a bracketed paste with focus changes, and kitty-protocol keys with
# UTF-8 and trailing Esc bytes.
set -e
cd "$(dirname "$0")/input_seeds"
printf 'ab\033[A\033[1;5C\033OP\033[15~' > keys.bin
printf '\033[<0;10;5M\033[<32;11;5M\033[<0;10;5m\033[<64;3;3M\033[M !!' > mouse.bin
printf '\033[200~pasted\r\ntext\033[201~\033[I\033[O' > paste_focus.bin
printf '\033[97;5u\033[97;1:3u\033[?1u\033[27;5;13~\303\251\377\033\033\033[' > kitty_utf8.bin
