#pragma once
// B-spline interpolation engine behind AffineTransform: plain routines on raw float volumes
// (x fastest, voxel (x, y, z) at x + sizeX * (y + sizeY * z)). They throw nothing; each failing
// routine returns 1 after leaving its message in the process-wide error report below, which
// AffineTransform turns into an exception. Sizes and indices are 64-bit.
//
// The report is unsynchronised process state: transformations must not run concurrently.
#include <cstdint>
#include <string>

namespace ormo {

// The last message reported and whether a report was made. Empty and false at load; every report
// overwrites the message and sets the flag; only AffineTransform clears the flag.
extern std::string affineErrorMessage;
extern bool affineErrorFlag;
void reportAffineError(char const* message);

// Maps the volume input through the homogeneous 4x4 row-major matrix (source to output voxel
// positions; row 3 must be exactly (0, 0, 0, 1)) about the origin (x, y, z) in voxels: an output
// position q and its source s satisfy q - origin = A (s - origin) + t. Samples the source with a
// B-spline of degree 0 (nearest neighbour, halves rounded up) to 7, with mirror folding for taps
// beyond the edges; an output voxel whose source lies outside [-0.5, size - 0.5) along any axis
// gets background. A volume with sizeZ = 1 is not interpolated along z. input and output are
// distinct volumes of the same size. Returns 0, or 1 after a report with output untouched.
int AffineTransformVolume(double const (*matrix)[4], double originX, double originY, double originZ,
                          float const* input, float* output, std::int64_t sizeX, std::int64_t sizeY,
                          std::int64_t sizeZ, int degree, float background);

// Receives output row r (the row at y + sizeY * z) of sizeX values.
using AffineRowStore = void (*)(void* context, std::int64_t r, const float* values);

// As AffineTransformVolume, with no output volume: each output row, in storage order, goes to
// store(context, r, values); and from degree 2 on, samples is overwritten by the B-spline
// coefficients. Nothing is stored when it fails. Needs no volume of memory besides samples.
int AffineTransformRows(double const (*matrix)[4], double originX, double originY, double originZ,
                        float* samples, std::int64_t sizeX, std::int64_t sizeY, std::int64_t sizeZ,
                        int degree, float background, AffineRowStore store, void* context);

// B-spline coefficients of the volume input for the given degree, with mirror boundaries; axes of
// length 1 are not filtered, degrees 0 and 1 copy. coefficients may be input. Returns 0, or 1
// after a report.
int directBsplineMirror(float const* input, float* coefficients, std::int64_t sizeX,
                        std::int64_t sizeY, std::int64_t sizeZ, int degree);

// trsf: translation t then the 3x3 linear part A row by row (12 doubles). invTrsf receives
// -A^-1 t then A^-1. Returns 0, or 1 after a report when A cannot be inverted.
int backwardTransformation(double const* trsf, double* invTrsf);

// Gauss-Jordan elimination with full pivoting: a (3x3 row-major) becomes A^-1, b (3x3) A^-1 b.
// Returns 0, or 1 after a report when A is singular (contents of a and b are then undefined).
int gaussInversion(double* a, double* b);

// The centred B-spline of the degree evaluated at x - k.
double bsplineWeight1(std::int64_t k, double x);
double bsplineWeight2(std::int64_t k, double x);
double bsplineWeight3(std::int64_t k, double x);
double bsplineWeight4(std::int64_t k, double x);
double bsplineWeight5(std::int64_t k, double x);
double bsplineWeight6(std::int64_t k, double x);
double bsplineWeight7(std::int64_t k, double x);

// The whole-sample mirror image of index k in [0, n - 1] (n >= 1):
// ..., 2, 1, 0, 1, 2, ..., n - 2, n - 1, n - 2, ...
std::int64_t foldIndex(std::int64_t k, std::int64_t n);

// Recursive B-spline prefilter of one line of n samples with mirror boundaries: applies the gain
// lambda, then one causal and one anti-causal pass per pole. output may be input.
void filterLine(double const* input, double* output, std::int64_t n, double lambda,
                double const* poles, int poleCount);

// Copies length voxels of the line starting at (x, y, z) along one axis between the volume and
// a double line.
void readLineX(float const* volume, std::int64_t x, std::int64_t y, std::int64_t z,
               std::int64_t sizeX, std::int64_t sizeY, double* line, std::int64_t length);
void readLineY(float const* volume, std::int64_t x, std::int64_t y, std::int64_t z,
               std::int64_t sizeX, std::int64_t sizeY, double* line, std::int64_t length);
void readLineZ(float const* volume, std::int64_t x, std::int64_t y, std::int64_t z,
               std::int64_t sizeX, std::int64_t sizeY, double* line, std::int64_t length);
void writeLineX(float* volume, std::int64_t x, std::int64_t y, std::int64_t z, std::int64_t sizeX,
                std::int64_t sizeY, double const* line, std::int64_t length);
void writeLineY(float* volume, std::int64_t x, std::int64_t y, std::int64_t z, std::int64_t sizeX,
                std::int64_t sizeY, double const* line, std::int64_t length);
void writeLineZ(float* volume, std::int64_t x, std::int64_t y, std::int64_t z, std::int64_t sizeX,
                std::int64_t sizeY, double const* line, std::int64_t length);
// Copies length floats between the x line starting at (x, y, z) and row.
void readRowX(float const* volume, std::int64_t x, std::int64_t y, std::int64_t z,
              std::int64_t sizeX, std::int64_t sizeY, float* row, std::int64_t length);
void writeRowX(float* volume, std::int64_t x, std::int64_t y, std::int64_t z, std::int64_t sizeX,
               std::int64_t sizeY, float const* row, std::int64_t length);

}  // namespace ormo
