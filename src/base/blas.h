#pragma once
// Declarations of the Fortran BLAS and LAPACK routines the library calls. Arguments go by
// address, matrices are column-major, and every character argument has a hidden length argument
// at the end of the list.
#include <cstddef>

extern "C" {
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
            const double* beta, double* c, const int* ldc, std::size_t transa_len,
            std::size_t transb_len);
}
