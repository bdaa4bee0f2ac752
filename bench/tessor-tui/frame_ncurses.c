/* The ncursesw peer of the frame benchmark: the same screen (bench_screen.h)
 * drawn with ncursesw on a pseudo-terminal (TERM=xterm-256color), the same
 * cases and the same report:
 *   tessor_tui_frame_ncurses [WIDTHxHEIGHT ...]   (default 120x36 400x160) */
#define _GNU_SOURCE
#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "bench_screen.h"

/* Set by run_size before it creates the reader thread and left alone until that thread is joined,
   so it needs no atomic. */
static int master_fd;
static atomic_ullong drained;
static atomic_int stopping;

static void* drain_main(void* arg) {
  (void)arg;
  char buf[1 << 16];
  while (!atomic_load(&stopping)) {
    struct pollfd p = {master_fd, POLLIN, 0};
    /* Wakes at least every 20 ms to look at the stop flag, even when nothing is being written. */
    if (poll(&p, 1, 20) <= 0) continue;
    ssize_t n = read(master_fd, buf, sizeof buf);
    if (n > 0) atomic_fetch_add(&drained, (unsigned long long)n);
  }
  return NULL;
}

static unsigned long long settle(void) {
  unsigned long long last = atomic_load(&drained);
  for (;;) {
    /* 30 ms in nanoseconds, longer than the reader's poll timeout. The loop ends once the count
       stays equal across one such pause. */
    struct timespec ts = {0, 30 * 1000000};
    nanosleep(&ts, NULL);
    unsigned long long now = atomic_load(&drained);
    if (now == last) return now;
    last = now;
  }
}

/* The monotonic clock is unaffected by changes to the system time, so differences of two calls are
   usable as durations. */
static double now_seconds(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static int selected, counter;
static char rows[BENCH_ROWS][128];

/* Redraws everything into the curses window in memory; refresh then compares it with what the
   terminal shows and sends the differences. An unchanged frame therefore still pays for the
   drawing and the comparison. */
static void draw(int w, int h) {
  int list_h = h - BENCH_PARAGRAPH_ROWS;
  erase();
  attrset(COLOR_PAIR(1));
  mvprintw(0, 0, "frame %d", counter % 10);
  mvaddnstr(1, 0, bench_paragraph, w);
  /* The list: offset from 0, moved just far enough to show the selection. */
  int offset = 0;
  /* Puts the selection on the last visible row once it passes the first page: with 30 list rows,
     selection 29 keeps offset 0 and selection 30 gives offset 1. */
  if (selected >= list_h) offset = selected - list_h + 1;
  for (int r = 0; r < list_h && offset + r < BENCH_ROWS; ++r) {
    int i = offset + r;
    attrset(COLOR_PAIR(i == selected ? 8 : 2 + i % BENCH_PALETTE));
    mvaddnstr(BENCH_PARAGRAPH_ROWS + r, 0, rows[i], w);
    /* The row's ground to the right edge, as the list's area style gives it. */
    for (int x = (int)strlen(rows[i]); x < w; ++x) mvaddch(BENCH_PARAGRAPH_ROWS + r, x, ' ');
  }
  refresh();
}

static void run_size(int w, int h) {
  int slave;
  struct winsize ws = {0};
  ws.ws_col = (unsigned short)w;
  ws.ws_row = (unsigned short)h;
  if (openpty(&master_fd, &slave, NULL, NULL, &ws) != 0) {
    perror("openpty");
    return;
  }
  /* Both are reset before the thread starts, since the previous size leaves the stop flag set and
     would end the new reader at once. */
  atomic_store(&drained, 0);
  atomic_store(&stopping, 0);
  pthread_t thread;
  pthread_create(&thread, NULL, drain_main, NULL);
  /* Each stream gets its own duplicate, so the fclose calls below leave the slave descriptor
     itself open for its own close. */
  FILE* out = fdopen(dup(slave), "w");
  FILE* in = fdopen(dup(slave), "r");
  SCREEN* screen = newterm("xterm-256color", out, in);
  set_term(screen);
  raw();
  noecho();
  curs_set(0);
  start_color();
  /* Allows -1 as a color in init_pair, which the next pair uses for the default foreground. It has
     to follow start_color. */
  use_default_colors();
  init_pair(1, -1, bench_ground);
  for (int k = 0; k < BENCH_PALETTE; ++k) init_pair((short)(2 + k), (short)bench_palette[k], bench_ground);
  /* Pairs from 2 up belong to the row palette, so 8 stays free for the highlight only while
     BENCH_PALETTE is at most 6. */
  init_pair(8, bench_highlight_fg, bench_highlight_bg);
  /* The blanks that erase writes take this background, so cells without text carry the ground
     color too. */
  bkgdset(COLOR_PAIR(1));
  int page = h - BENCH_PARAGRAPH_ROWS;
  draw(w, h);
  settle();
  const char* names[] = {"full", "scroll", "one-cell", "idle"};
  int frames[] = {200, 400, 2000, 2000};
  for (int c = 0; c < 4; ++c) {
    unsigned long long before = settle();
    double seconds = 0;
    for (int i = 0; i < frames[c]; ++i) {
      /* The state changes before the clock starts. Case 1 moves the selection by a page, cases 0
         and 2 advance the counter, and case 3 leaves both alone. */
      if (c == 1) selected = (selected + page) % BENCH_ROWS;
      if (c == 0 || c == 2) ++counter;
      double t0 = now_seconds();
      /* Makes the next refresh clear the terminal and repaint it in full. Refresh resets the flag,
         so it is set again for each frame. */
      if (c == 0) clearok(curscr, TRUE);
      draw(w, h);
      seconds += now_seconds() - t0;
    }
    unsigned long long bytes = settle() - before;
    printf("ncurses %dx%d %-8s ms/frame %.4f  bytes/frame %.1f\n", w, h, names[c], seconds * 1000 / frames[c],
           (double)bytes / frames[c]);
    fflush(stdout);
  }
  /* The reader is still running here, so the sequences that restore the terminal are drained. The
     streams are closed only after delscreen, because the screen uses them. */
  endwin();
  delscreen(screen);
  fclose(out);
  fclose(in);
  atomic_store(&stopping, 1);
  pthread_join(thread, NULL);
  close(slave);
  close(master_fd);
}

int main(int argc, char** argv) {
  /* Formatted once for all sizes, so the timed draws only copy finished text. */
  for (int i = 0; i < BENCH_ROWS; ++i) bench_row_text(i, rows[i], sizeof rows[i]);
  int sizes[16][2], n = 0;
  for (int i = 1; i < argc && n < 16; ++i) {
    if (sscanf(argv[i], "%dx%d", &sizes[n][0], &sizes[n][1]) != 2 || sizes[n][0] <= 0 ||
        sizes[n][1] <= BENCH_PARAGRAPH_ROWS) {
      fprintf(stderr, "usage: %s [WIDTHxHEIGHT ...]\n", argv[0]);
      return 2;
    }
    ++n;
  }
  if (n == 0) {
    sizes[0][0] = 120, sizes[0][1] = 36, sizes[1][0] = 400, sizes[1][1] = 160;
    n = 2;
  }
  for (int i = 0; i < n; ++i) run_size(sizes[i][0], sizes[i][1]);
  return 0;
}
