/* A host written in C that knows the library only by its file: it loads it,
 * finds the three functions by their plain names and converts one frame. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef int (*BeginFunction)(void**, int, int, unsigned int);
typedef int (*ApplyFunction)(void*, const void*, void* const*);
typedef int (*EndFunction)(void*);

enum { kWidth = 8, kHeight = 6, kHeaderBytes = 40, kImageBytes = kHeaderBytes + kWidth * kHeight * 3 };

static void writeHeader(uint8_t* image) {
  const int32_t sizeWidthHeight[3] = {kHeaderBytes, kWidth, kHeight};
  const uint16_t planesAndBits[2] = {1, 24};
  memset(image, 0, kHeaderBytes);
  memcpy(image, sizeWidthHeight, sizeof sizeWidthHeight);
  memcpy(image + 12, planesAndBits, sizeof planesAndBits);
}

static int fail(const char* what) {
  fprintf(stderr, "host: %s\n", what);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: host LIBRARY");
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) return fail(dlerror());
  BeginFunction begin = (BeginFunction)dlsym(library, "roVI3D_ApplyBegin");
  ApplyFunction apply = (ApplyFunction)dlsym(library, "roVI3D_Apply");
  EndFunction end = (EndFunction)dlsym(library, "roVI3D_ApplyEnd");
  if (!begin || !apply || !end) return fail("the three functions are not all exported");

  static uint8_t input[kImageBytes], output[kImageBytes];
  writeHeader(input);
  writeHeader(output);
  memset(input + kHeaderBytes, 128, kWidth * kHeight * 3); /* uniform grey */

  void* converter = NULL;
  if (begin(&converter, 0, 0, 100) != 1 || converter == NULL) return fail("roVI3D_ApplyBegin failed");
  void* outputImage = output;
  if (apply(converter, input, &outputImage) != 1) return fail("roVI3D_Apply failed");
  /* Every view of a uniform picture is that picture, and so is its anaglyph. */
  for (int i = kHeaderBytes; i < kImageBytes; ++i)
    if (output[i] != 128) return fail("a uniform grey frame did not come back unchanged");
  if (end(converter) != 1 || end(NULL) != 1) return fail("roVI3D_ApplyEnd failed");
  dlclose(library);
  return 0;
}
