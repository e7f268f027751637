/* Turns 2-D video frames into stereoscopic 3-D frames: a red/cyan anaglyph or
 * a side-by-side pair of eye views.
 *
 * One converter per stream:
 *   void* converter = 0;
 *   if (!roVI3D_ApplyBegin(&converter, 0, 0, 100)) ... ;   // red/cyan, all rows, depth 100 %
 *   roVI3D_Apply(converter, inputImage, &outputImage);       // once per frame
 *   roVI3D_ApplyEnd(converter);
 *
 * Images are 24-bit packed bitmaps in memory: a 40-byte BITMAPINFOHEADER, an
 * optional colour table, then biHeight rows of exactly biWidth * 3 bytes
 * (blue, green, red), the bottom row first, rows not padded.
 */
#ifndef ZE2ZEZ3OZAROZO_H
#define ZE2ZEZ3OZAROZO_H

#ifdef __cplusplus
extern "C" {
#endif

/* Output formats. */
#define ROVI3D_OUTPUT_RED_CYAN 0
#define ROVI3D_OUTPUT_SIDE_BY_SIDE 4         /* left eye left, right eye right */
#define ROVI3D_OUTPUT_SIDE_BY_SIDE_SWAPPED 8 /* right eye left, left eye right */

/* Field selection for interlaced input. */
#define ROVI3D_FIELD_NONE 0 /* every row */
#define ROVI3D_FIELD_1 1    /* one field: the odd stored rows are dropped */
#define ROVI3D_FIELD_2 2    /* the other field: the even stored rows are dropped */

/* Creates a converter. outputMode: 0 or 2 red/cyan, 4 side-by-side, 8
 * side-by-side with the views exchanged, any other value analyses frames but
 * writes no output. depthPercent: 0 to 100; larger values act as 100.
 * Returns 1 and stores the converter in *converter, or returns 0 and leaves
 * *converter as it was. */
int roVI3D_ApplyBegin(void** converter, int outputMode, int fieldMode, unsigned int depthPercent);

/* Converts one frame. `output` is the address of a pointer to the output
 * image; the pointer is read at every call and never written. A change of
 * either image size rebuilds the converter's resources. Returns 1, or 0 for a
 * null argument or when the resources cannot be built for these sizes. */
int roVI3D_Apply(void* converter, const void* input, void* const* output);

/* Destroys a converter; null is allowed. Returns 1. */
int roVI3D_ApplyEnd(void* converter);

#ifdef __cplusplus
}
#endif

#endif
