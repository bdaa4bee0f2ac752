/* The screen both frame benchmarks draw, so that they make the same updates:
 * a six-row paragraph over a 10,000-row list with one highlighted row, in
 * 256-palette colours. Shared by the C++ program (the terminal layer) and the
 * C program (ncursesw). */
#ifndef TESSOR_BENCH_SCREEN_H
#define TESSOR_BENCH_SCREEN_H

#include <stdio.h>

enum { BENCH_ROWS = 10000, BENCH_PARAGRAPH_ROWS = 6, BENCH_PALETTE = 6 };

/* Foreground palette indices by row % 6, the highlight pair and the ground. */
static const int bench_palette[BENCH_PALETTE] = {117, 150, 222, 109, 189, 152};
static const int bench_ground = 235;
static const int bench_highlight_fg = 234;
static const int bench_highlight_bg = 117;

/* The text of list row i. */
static inline void bench_row_text(int i, char* out, size_t n) {
  snprintf(out, n, "row %05d  station K%03d  %4d.%d hPa  wind %03d/%02d kt  note %s", i, i % 997, 900 + i % 120, i % 10,
           (i * 7) % 360, i % 60,
           (i % 3 == 0)   ? "gust front"
           : (i % 3 == 1) ? "clear"
                          : "showers");
}

/* The paragraph: the same words every frame, with the frame's counter in
 * the first line (one changing cell when only the counter moves). */
static const char* const bench_paragraph =
    "Tessor frame benchmark: the list below holds ten thousand rows; the operator scrolls through it a page at "
    "a time while this paragraph wraps at the width of the terminal. Each row shows a station, its pressure and "
    "the wind, coloured by its position, and the selected row is highlighted.";

#endif
