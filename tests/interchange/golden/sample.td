Ann "Al" Lee\1234.50\42\12/24/2026\2469.00\First linesecond line\
back/slash\-17.25\\1/2/1999\-34.50\\
Zed\\7\\\\
