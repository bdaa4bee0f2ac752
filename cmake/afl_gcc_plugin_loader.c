/* Loads one of AFL++'s GCC plugins (afl-gcc-pass.so and its companions) into
 * a GCC whose version text differs from the one the plugin was built
 * against only in the distribution's package version (the
 * --with-pkgversion='...' configure option, e.g. "Debian 12.2.0-14" against
 * "Debian 12.2.0-14+deb12u1"). GCC's plugin interface is the same between
 * such builds, but the plugin's check compares the whole configure text
 * (which also names the folder the package was built in) and stops the
 * compiler. This loader is installed under the plugin's own file
 * name in a folder that AFL_PATH names; it opens the real plugin of that
 * name from AFL_GCC_PLUGIN_DIR and hands it GCC's version with the
 * configure text the plugin was built with, found in the plugin file and
 * used only when it equals GCC's own once the package version and the build
 * folder are left out.
 * Every other part of the version (base version, date, phase, revision)
 * still has to match. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef AFL_GCC_PLUGIN_DIR
#define AFL_GCC_PLUGIN_DIR "/usr/lib/afl"
#endif

int plugin_is_GPL_compatible;

struct plugin_gcc_version {
  const char* basever;
  const char* datestamp;
  const char* devphase;
  const char* revision;
  const char* configuration_arguments;
};
struct plugin_name_args;
typedef int (*plugin_init_fn)(struct plugin_name_args*, struct plugin_gcc_version*);

/* The configure text without what differs between two builds of one
 * compiler release: the package version (--with-pkgversion='...') and the
 * build folder (/build/NAME/gcc-... becomes /build/gcc-...). Allocated. */
static char* normalised(const char* text) {
  static const char version[] = "--with-pkgversion='";
  static const char build[] = "/build/";
  char* out = malloc(strlen(text) + 1);
  if (out == NULL) return NULL;
  char* o = out;
  while (*text != '\0') {
    if (strncmp(text, version, sizeof version - 1) == 0) {
      const char* end = strchr(text + sizeof version - 1, '\'');
      if (end == NULL) break;
      text = end + 1;
      continue;
    }
    if (strncmp(text, build, sizeof build - 1) == 0) {
      const char* gcc = strstr(text + sizeof build - 1, "/gcc-");
      const char* space = strchr(text, ' ');
      if (gcc != NULL && (space == NULL || gcc < space)) {
        memcpy(o, "/build", 6);
        o += 6;
        text = gcc;
        continue;
      }
    }
    *o++ = *text++;
  }
  *o = '\0';
  return out;
}

/* Whether a and b are the configure texts of two builds of one release. */
static int same_release(const char* a, const char* b) {
  char* na = normalised(a);
  char* nb = normalised(b);
  const int same = na != NULL && nb != NULL && strcmp(na, nb) == 0;
  free(na);
  free(nb);
  return same;
}

/* The configure text in the plugin file of the same release as GCC's;
 * NULL when there is none. The text stays allocated for the
 * compiler's lifetime. */
static const char* plugin_configure_text(const char* path, const char* gcc_text) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return NULL;
  if (fseek(f, 0, SEEK_END) != 0) {
    fclose(f);
    return NULL;
  }
  const long n = ftell(f);
  if (n <= 0 || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    return NULL;
  }
  char* bytes = malloc((size_t)n + 1);
  if (bytes == NULL || fread(bytes, 1, (size_t)n, f) != (size_t)n) {
    free(bytes);
    fclose(f);
    return NULL;
  }
  fclose(f);
  bytes[n] = '\0';
  /* Candidates begin like GCC's text, up to its first space. */
  const char* space = strchr(gcc_text, ' ');
  const size_t lead = space ? (size_t)(space - gcc_text) : strlen(gcc_text);
  for (long i = 0; i + (long)lead < n; ++i) {
    if ((i == 0 || bytes[i - 1] == '\0') && strncmp(bytes + i, gcc_text, lead) == 0 &&
        same_release(bytes + i, gcc_text))
      return bytes + i;
  }
  free(bytes);
  return NULL;
}

int plugin_init(struct plugin_name_args* info, struct plugin_gcc_version* version) {
  Dl_info self;
  if (dladdr((void*)&plugin_init, &self) == 0 || self.dli_fname == NULL) {
    fprintf(stderr, "afl plugin loader: cannot find its own file name\n");
    return 1;
  }
  char* own = strdup(self.dli_fname);
  const char* dir = getenv("AFL_GCC_PLUGIN_DIR");
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir ? dir : AFL_GCC_PLUGIN_DIR, basename(own));
  free(own);
  void* real = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  if (real == NULL) {
    fprintf(stderr, "afl plugin loader: %s\n", dlerror());
    return 1;
  }
  plugin_init_fn init = (plugin_init_fn)dlsym(real, "plugin_init");
  if (init == NULL) {
    fprintf(stderr, "afl plugin loader: %s has no plugin_init\n", path);
    return 1;
  }
  struct plugin_gcc_version v = *version;
  const char* text = plugin_configure_text(path, version->configuration_arguments);
  if (text != NULL) v.configuration_arguments = text;
  return init(info, &v);
}
