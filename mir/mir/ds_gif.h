// The GIF image codec of the pixmap built-ins: the size and colour count of
// a GIF image, decoding its first image into a colour table and one byte per
// pixel, and encoding such pixels as a GIF87a image.
//
// Colour tables hold 0xRRGGBB values; pixel buffers one colour index per
// pixel, rows from the top, each `width` bytes from the left.
//
// Invariants: the decoder never reads past the data it is given nor writes
// past the pixel buffer or the colour table; every code is checked against
// the string table and every sub-block against the data, so that a damaged
// image gives 0. The encoder never writes past the output's capacity: it
// gives 0 as soon as the image would not fit.
#pragma once

#include <cstdint>

// 1 with the colour count (of the local table when the first image has one)
// and the size of the first image, or 0 for data that is not a GIF image.
int ds_decompress_gif_info(const unsigned char *data, int size, int *colours, int *width, int *height);

// Decodes the first image: 1, or 0 (not a GIF, damaged or truncated data, a
// colour table larger than max_colours). *transparent gets the transparent
// index of a graphic control extension, else -1. Decoding stops at the end
// code, when the image is complete or when the pixel buffer is full.
int ds_decompress_gif(const unsigned char *data, int size, uint32_t *colour_table, int max_colours,
                      unsigned char *pixels, int pixel_buffer_size, int *transparent);

// Encodes width x height pixels (the pixel buffer size is not used) with a
// 256-entry table repeating the colour_count colours. *output_size holds the
// capacity on entry and the bytes written on return. 1, or 0 (a colour count
// of 0 or above 256, a bad size, or an output buffer too small).
int ds_compress_gif(const uint32_t *colour_table, int colour_count, const unsigned char *pixels,
                    int pixel_buffer_size, int width, int height, unsigned char *output, int *output_size);
