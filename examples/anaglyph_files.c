/* anaglyph_files LEFT RIGHT OUT: the anaglyph of two files, written to
 * OUT as its extension asks; the same file as anaglyph LEFT RIGHT -o OUT.
 *
 *   cc anaglyph_files.c $(pkg-config --cflags --libs anaglyph) -o anaglyph_files
 */
#include <anaglyph.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s LEFT RIGHT OUT\n", argv[0]);
    return 2;
  }
  anaglyph_context* ctx = anaglyph_context_new();
  if (ctx == NULL) {
    fprintf(stderr, "%s: out of memory\n", argv[0]);
    return 1;
  }
  anaglyph_options options = {0}; /* every option as the command's default */
  const anaglyph_status status = anaglyph_make_files(ctx, argv[1], argv[2], argv[3], &options);
  if (status != ANAGLYPH_OK) fprintf(stderr, "%s: %s\n", argv[0], anaglyph_message(ctx));
  anaglyph_context_free(ctx);
  return status == ANAGLYPH_OK ? 0 : 1;
}
